#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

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

namespace korvane {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;
using Outcome = std::expected<CallbackResult, std::string>;

const std::string kProperRedirect =
    "GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";

// A blocking browser stand-in on its own context.
class Client {
 public:
  explicit Client(unsigned short port) { socket_.connect({asio::ip::address_v4::loopback(), port}); }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  void finish_sending() { socket_.shutdown(tcp::socket::shutdown_send); }
  // Everything until the listener closes the connection.
  std::string response() {
    std::string out;
    boost::system::error_code error;
    asio::read(socket_, asio::dynamic_buffer(out), error);
    return out;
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

// A listener bound as the start of a sign-in binds it, served on a small runtime.
struct OAuthCallbackListenerTest : ::testing::Test {
  Runtime runtime{2};
  tcp::acceptor listener{runtime.executor(), {asio::ip::address_v4::loopback(), 0}};
  unsigned short port = listener.local_endpoint().port();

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

TEST_F(OAuthCallbackListenerTest, IncompleteRequestsAreAnsweredAndTheListenerKeepsWaiting) {
  auto served = serve();
  EXPECT_EQ(send_and_read(port, "GET /callback?code=&state=xyz HTTP/1.1\r\n\r\n"),
            response_of(kCallbackStatusBadRequest, render_failure_page("callback is missing the authorization code")));
  EXPECT_EQ(send_and_read(port, "GET /callback?code=abc&state=other HTTP/1.1\r\n\r\n"),
            response_of(kCallbackStatusBadRequest, render_failure_page(kCallbackStateMismatch)));
  EXPECT_EQ(send_and_read(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"),
            response_of(kCallbackStatusNotFound, kCallbackNotFoundPage));
  EXPECT_EQ(send_and_read(port, "GET\r\n\r\n"), "");  // closed without an answer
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

TEST_F(OAuthCallbackListenerTest, ServesOneConnectionAtATime) {
  auto served = serve();
  Client first(port);
  first.send("GET /callback?code=abc&state=xyz HTTP/1.1\r\n");
  Client second(port);
  second.send("GET /favicon.ico HTTP/1.1\r\n\r\n");
  // The second waits in the accept queue while the first is still being read.
  EXPECT_EQ(served.wait_for(30ms), std::future_status::timeout);
  first.send("\r\n");
  expect_completed(first, served);
  // The wait ended with the first, so the queued one is never answered.
  EXPECT_EQ(second.response(), "");
}

TEST_F(OAuthCallbackListenerTest, SilentClientHoldsTheListenerUntilItsReadTimeout) {
  auto served = serve({.read_timeout = 50ms});
  Client silent(port);
  EXPECT_EQ(silent.response(), "");  // closed unanswered once the read time passed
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
  Runtime runtime{1};
  tcp::acceptor not_listening(runtime.executor());  // never opened: accepting cannot work
  auto served = asio::co_spawn(runtime.executor(), serve_oauth_callback(std::move(not_listening), "xyz"),
                               asio::use_future);
  const auto outcome = served.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().starts_with("loopback accept failed: ")) << outcome.error();
  EXPECT_GT(outcome.error().size(), std::string_view("loopback accept failed: ").size());
}

}  // namespace
}  // namespace korvane
