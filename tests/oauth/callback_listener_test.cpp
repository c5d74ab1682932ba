#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "oauth/callback_listener.hpp"
#include "oauth/callback_pages.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timeout.hpp"
#include "support/run_on.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;
using Outcome = std::expected<CallbackResult, std::string>;

const std::string kProperRedirect =
    "GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";

// Far longer than any answer on loopback takes: a listener that keeps a connection open past it
// fails the test instead of hanging it.
constexpr auto kAnswerGuard = 5s;
constexpr std::string_view kStillOpen = "<connection still open>";

// A blocking browser stand-in on its own context.
class Client {
 public:
  explicit Client(unsigned short port) { socket_.connect({asio::ip::address_v4::loopback(), port}); }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  void finish_sending() { socket_.shutdown(tcp::socket::shutdown_send); }
  // Everything until the listener closes the connection; kStillOpen when it has not closed it
  // within the guard time.
  std::string response() {
    std::string out;
    bool closed = false;
    asio::async_read(socket_, asio::dynamic_buffer(out),
                     [&](boost::system::error_code, std::size_t) { closed = true; });
    context_.restart();
    context_.run_for(kAnswerGuard);
    if (closed) return out;
    socket_.cancel();
    context_.restart();
    context_.run();
    return std::string(kStillOpen);
  }
  // Sends a byte, then another `pause` later, and so on: true once the listener has closed the
  // connection, false when `most` bytes went out and it is still open.
  bool drip_until_closed(std::size_t most, std::chrono::milliseconds pause) {
    for (std::size_t sent = 0; sent < most; ++sent) {
      boost::system::error_code error;
      asio::write(socket_, asio::buffer("a", 1), error);
      if (error) return true;
      std::this_thread::sleep_for(pause);
    }
    return false;
  }

 private:
  asio::io_context context_;
  tcp::socket socket_{context_};
};

std::string send_and_read(unsigned short port, std::string_view request) {
  Client client(port);
  client.send(request);
  return client.response();
}

std::string response_of(std::string_view status, std::string_view body) { return callback_response_text(status, body); }

bool accepts_connections(unsigned short port) {
  asio::io_context context;
  tcp::socket socket(context);
  boost::system::error_code error;
  socket.connect({asio::ip::address_v4::loopback(), port}, error);
  return !error;
}

// A listener bound as the start of a sign-in binds it, served on the runtime.
struct OAuthCallbackListenerTest : ::testing::Test {
  Runtime runtime;
  tcp::acceptor listener{runtime.executor(), {asio::ip::address_v4::loopback(), 0}};
  unsigned short port = listener.local_endpoint().port();

  // A fresh listener, for the next case of a table.
  void listen_again() {
    listener = tcp::acceptor(runtime.executor(), {asio::ip::address_v4::loopback(), 0});
    port = listener.local_endpoint().port();
  }

  std::future<Outcome> serve(CallbackListenerLimits limits = {}) {
    return asio::co_spawn(runtime.executor(), serve_oauth_callback(std::move(listener), "xyz", limits),
                          asio::use_future);
  }

  // The client got the success page and the wait ended with the redirect's code and state.
  static void expect_completed(Client& client, std::future<Outcome>& served) {
    EXPECT_EQ(client.response(), response_of(kCallbackStatusOk, kCallbackSuccessPage));
    EXPECT_EQ(served.get(), Outcome(CallbackResult{"abc", "xyz"}));
  }
};

TEST_F(OAuthCallbackListenerTest, ProperRedirectGivesCodeAndStateAndClosesTheListener) {
  auto served = serve();
  EXPECT_EQ(send_and_read(port, kProperRedirect), response_of(kCallbackStatusOk, kCallbackSuccessPage));
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(served.get(), Outcome(CallbackResult{"abc", "xyz"}));
  EXPECT_FALSE(accepts_connections(port));
}

TEST_F(OAuthCallbackListenerTest, RefusedRequestsAreAnsweredAndTheListenerKeepsWaiting) {
  struct Refused {
    std::string request;
    std::string response;  // empty: closed without an answer
  };
  const std::string not_found = response_of(kCallbackStatusNotFound, kCallbackNotFoundPage);
  const std::vector<Refused> cases = {
      {"GET /callback?code=&state=xyz HTTP/1.1\r\n\r\n",
       response_of(kCallbackStatusBadRequest, render_failure_page("callback is missing the authorization code"))},
      {"GET /callback?code=abc&state=other HTTP/1.1\r\n\r\n",
       response_of(kCallbackStatusBadRequest, render_failure_page(kCallbackStateMismatch))},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", not_found},
      // Only "/callback" itself is the redirect, even with the flow's own state.
      {"GET /callbackEVIL/x?code=abc&state=xyz HTTP/1.1\r\n\r\n", not_found},
      {"GET /callback/extra?code=abc&state=xyz HTTP/1.1\r\n\r\n", not_found},
      {"GET /callbacks?error=access_denied&state=xyz HTTP/1.1\r\n\r\n", not_found},
      {"GET\r\n\r\n", ""},
  };
  auto served = serve();
  for (const auto& c : cases) EXPECT_EQ(send_and_read(port, c.request), c.response) << c.request;
  { Client closes_at_once(port); }
  EXPECT_EQ(served.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(send_and_read(port, kProperRedirect), response_of(kCallbackStatusOk, kCallbackSuccessPage));
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(served.get(), Outcome(CallbackResult{"abc", "xyz"}));
}

TEST_F(OAuthCallbackListenerTest, ErrorRedirectEndsTheWaitWithItsMessage) {
  auto served = serve();
  const std::string message = "authorization was denied in the browser (User <cancelled>)";
  EXPECT_EQ(send_and_read(port, "GET /callback?error=access_denied&error_description=User+%3Ccancelled%3E&state=xyz HTTP/1.1\r\n\r\n"),
            response_of(kCallbackStatusBadRequest, render_failure_page(message)));
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(served.get(), Outcome(std::unexpected(message)));
  EXPECT_FALSE(accepts_connections(port));
}

TEST_F(OAuthCallbackListenerTest, AnErrorWithoutTheFlowsStateEndsNothing) {
  auto served = serve();
  for (const std::string query : {"error=access_denied", "error=access_denied&state=other"}) {
    EXPECT_EQ(send_and_read(port, "GET /callback?" + query + " HTTP/1.1\r\n\r\n"),
              response_of(kCallbackStatusBadRequest, render_failure_page(kCallbackStateMismatch)))
        << query;
  }
  EXPECT_EQ(served.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(send_and_read(port, kProperRedirect), response_of(kCallbackStatusOk, kCallbackSuccessPage));
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(served.get(), Outcome(CallbackResult{"abc", "xyz"}));
}

TEST_F(OAuthCallbackListenerTest, HeadInPiecesIsReadUntilItsBlankLine) {
  auto served = serve();
  Client client(port);
  client.send("GET /callback?code=abc&st");
  std::this_thread::sleep_for(20ms);
  client.send("ate=xyz HTTP/1.1\r\nHost: x\r\n");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(served.wait_for(20ms), std::future_status::timeout);
  client.send("\r\n");
  expect_completed(client, served);
}

TEST_F(OAuthCallbackListenerTest, OversizedHeadIsAnsweredFromWhatWasRead) {
  auto served = serve();
  Client client(port);
  // No blank line ever comes and the connection stays open: the cap alone ends the read.
  std::string head = "GET /callback?code=abc&state=xyz HTTP/1.1\r\nX-Filler: ";
  head.resize(8192, 'a');
  client.send(head);
  expect_completed(client, served);
}

TEST_F(OAuthCallbackListenerTest, HeadEndedByTheStreamIsProcessed) {
  auto served = serve();
  Client client(port);
  client.send("GET /callback?code=abc&state=xyz HTTP/1.1\r\n");
  client.finish_sending();  // no blank line: the end of the stream ends the head
  expect_completed(client, served);
}

TEST_F(OAuthCallbackListenerTest, ConnectionsAreServedSideBySide) {
  auto served = serve();
  Client first(port);
  first.send("GET /callback?code=abc&state=xyz HTTP/1.1\r\n");
  // Answered while the first is still in the middle of its head.
  EXPECT_EQ(send_and_read(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"),
            response_of(kCallbackStatusNotFound, kCallbackNotFoundPage));
  first.send("\r\n");
  expect_completed(first, served);
}

// Connections a local process opened before the browser's redirect came, none with a whole head.
struct HoldingCase {
  std::string what;
  std::size_t connections;
  std::string each_sends;
  std::size_t max_connections;
};

TEST_F(OAuthCallbackListenerTest, UnfinishedConnectionsDoNotDelayTheRedirect) {
  const std::vector<HoldingCase> cases = {
      {"one silent connection", 1, "", 16},
      {"one half-sent head", 1, "GET /callback?code=abc&st", 16},
      {"six silent connections", 6, "", 16},
      {"more silent connections than the bound", 31, "", 16},
      {"more half-sent heads than a bound of two", 5, "GET /", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    listen_again();
    // A head deadline far beyond the test: only serving side by side lets the redirect through.
    auto served = serve({.read_timeout = 1h, .max_connections = c.max_connections});
    std::vector<std::unique_ptr<Client>> holding;
    for (std::size_t i = 0; i < c.connections; ++i) {
      holding.push_back(std::make_unique<Client>(port));
      if (!c.each_sends.empty()) holding.back()->send(c.each_sends);
    }
    // Past the bound the oldest ones made room for the later ones, unanswered.
    const std::size_t made_room = c.connections > c.max_connections ? c.connections - c.max_connections : 0;
    for (std::size_t i = 0; i < made_room; ++i) EXPECT_EQ(holding[i]->response(), "") << "connection " << i;
    EXPECT_EQ(send_and_read(port, kProperRedirect), response_of(kCallbackStatusOk, kCallbackSuccessPage));
    ASSERT_EQ(served.wait_for(kAnswerGuard), std::future_status::ready);
    EXPECT_EQ(served.get(), Outcome(CallbackResult{"abc", "xyz"}));
    // The wait is over: whatever was still open is closed unanswered.
    for (std::size_t i = made_room; i < holding.size(); ++i) {
      EXPECT_EQ(holding[i]->response(), "") << "connection " << i;
    }
  }
}

TEST_F(OAuthCallbackListenerTest, AnUnfinishedHeadIsClosedAtItsOneDeadline) {
  auto served = serve({.read_timeout = 100ms});
  Client silent(port);
  Client dripping(port);
  dripping.send("GET /callback?code=abc&state=xyz HTTP/1.1\r\nX-Drip: ");
  // Each byte comes well within the deadline; the deadline is the whole head's, so it still ends.
  EXPECT_TRUE(dripping.drip_until_closed(600, 5ms));
  EXPECT_EQ(silent.response(), "");
  EXPECT_EQ(served.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(send_and_read(port, kProperRedirect), response_of(kCallbackStatusOk, kCallbackSuccessPage));
  EXPECT_EQ(served.get(), Outcome(CallbackResult{"abc", "xyz"}));
}

TEST_F(OAuthCallbackListenerTest, StoppedWaitClosesTheListenerAndTheOpenConnection) {
  auto served = asio::co_spawn(runtime.executor(),
                               with_timeout(serve_oauth_callback(std::move(listener), "xyz"), 100ms), asio::use_future);
  Client silent(port);
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(served.get().has_value());
  EXPECT_EQ(silent.response(), "");
  EXPECT_FALSE(accepts_connections(port));
}

TEST(OAuthCallbackListener, AcceptFailureEndsTheWait) {
  Runtime runtime;
  tcp::acceptor not_listening(runtime.executor());  // never opened: accepting cannot work
  const auto outcome = testing::run_on(runtime, serve_oauth_callback(std::move(not_listening), "xyz"));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("loopback accept failed: ")) << outcome.error();
  EXPECT_GT(outcome.error().size(), std::string_view("loopback accept failed: ").size());
}

}  // namespace
}  // namespace korvane
