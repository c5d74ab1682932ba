// When our HTTP server writes a streamed response's head: after the work its request set going,
// on the application's one-thread runtime, so that work (a request passed on upstream) does not
// wait behind a socket write to the client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp/http_server_listener.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "support/raw_http.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using korvane::testing::RawHttpConnection;
namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int kHandOffs = 12;  // about what a proxied call passes before its request goes upstream

// An event stream with a priming event ready at once and the answer to come from a channel.
class PrimedBody : public ResponseBodyStream {
 public:
  explicit PrimedBody(ChannelReceiver<std::string> pieces) : pieces_(std::move(pieces)) {}
  asio::awaitable<std::optional<std::string>> next() override { return pieces_.recv(); }
  BodyPoll poll() override {
    if (primed_) return {};
    primed_ = true;
    return {BodyPoll::Kind::Piece, "id: 0\nretry: 1000\n\n"};
  }

 private:
  ChannelReceiver<std::string> pieces_;
  bool primed_ = false;
};

struct Observations {
  std::atomic<bool> done = false;
  std::atomic<bool> head_came_first = false;
};

// The work the request sets going: hand-offs on the runtime, then a look at the client's socket
// (the loopback delivers a write before it returns), then the answer.
asio::awaitable<void> pass_on(ChannelSender<std::string> answer, RawHttpConnection* client,
                              std::shared_ptr<Observations> seen) {
  const auto executor = co_await asio::this_coro::executor;
  for (int step = 0; step < kHandOffs; ++step) co_await asio::post(executor, asio::use_awaitable);
  // This thread is the server's: nothing more is written while it looks.
  seen->head_came_first = client->received("HTTP/1.1 200", 20ms);
  seen->done = true;
  answer.send("data: answered\n\n");
}

TEST(HttpStreamedHead, TheHeadLeavesAfterTheWorkItsRequestSetGoing) {
  Runtime runtime{1};  // as the application runs
  CancellationToken shutdown{runtime.executor()};
  tcp::acceptor listener(runtime.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int port = listener.local_endpoint().port();
  RawHttpConnection client(port);
  auto seen = std::make_shared<Observations>();
  auto serve = [&client, seen](HttpServerRequest) -> asio::awaitable<HttpServerResponse> {
    const auto executor = co_await asio::this_coro::executor;
    auto [sender, receiver] = make_unbounded_channel<std::string>(executor);
    asio::co_spawn(executor, pass_on(std::move(sender), &client, seen), asio::detached);
    HttpServerResponse response;
    response.headers.add("content-type", "text/event-stream");
    response.stream = std::make_shared<PrimedBody>(std::move(receiver));
    co_return response;
  };
  auto handlers = [serve](const tcp::endpoint&) { return HttpRequestHandlers{{}, serve}; };
  asio::co_spawn(runtime.executor(), run_http_accept_loop(std::move(listener), handlers, shutdown, {}),
                 asio::detached);

  ASSERT_TRUE(client.connected());
  client.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!seen->done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(seen->done);
  EXPECT_FALSE(seen->head_came_first) << "the head went out while the request's work was still being handed on";
  // Then the head with the priming event, and the answer on the same stream.
  EXPECT_TRUE(client.received("retry: 1000"));
  EXPECT_TRUE(client.received("data: answered"));
  shutdown.cancel();
}

}  // namespace
}  // namespace korvane
