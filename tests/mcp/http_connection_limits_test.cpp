// Our HTTP server against clients that hold its resources: heads trickled byte by byte, kept-alive
// connections that never send another request, more connections than it serves at once.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mcp/http_server_listener.hpp"
#include "mcp/mcp_test_support.hpp"
#include "support/raw_http.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using korvane::testing::RawHttpConnection;
using korvane::testing::response_status;
namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view kGet = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class HttpConnectionLimitsTest : public ::testing::Test {
 protected:
  void start(HttpListenerOptions options) {
    tcp::acceptor listener(runtime.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = listener.local_endpoint().port();
    auto handlers = [](const tcp::endpoint&) {
      return HttpRequestHandlers{{}, [](HttpServerRequest) -> asio::awaitable<HttpServerResponse> {
                                   co_return make_text_response(200, "text/plain", "hello");
                                 }};
    };
    asio::co_spawn(runtime.executor(), run_http_accept_loop(std::move(listener), handlers, shutdown, options),
                   asio::detached);
  }
  void TearDown() override { shutdown.cancel(); }

  static HttpListenerOptions quick_limits() {
    HttpListenerOptions options;
    options.limits.head_timeout = 300ms;
    options.limits.idle_timeout = 600ms;
    return options;
  }

  Runtime runtime{2};
  CancellationToken shutdown{runtime.executor()};
  int port = 0;
};

TEST_F(HttpConnectionLimitsTest, AHeadTrickledTooSlowlyIsDropped) {
  start(quick_limits());
  RawHttpConnection slow(port);
  const auto started = std::chrono::steady_clock::now();
  for (char byte : std::string_view("GET / HTTP/1.1\r\nHost: x\r\n")) {
    if (!slow.send(std::string_view(&byte, 1))) break;
    std::this_thread::sleep_for(50ms);
    if (std::chrono::steady_clock::now() - started > 2s) break;
  }
  EXPECT_TRUE(slow.closed_within(2s)) << "a head that never ends must not hold the connection";

  RawHttpConnection quick(port);
  quick.send(kGet);
  EXPECT_EQ(response_status(quick.read_response().value_or("")), 200);
}

TEST_F(HttpConnectionLimitsTest, AKeptAliveConnectionIsClosedAfterItsIdleTime) {
  start(quick_limits());
  RawHttpConnection client(port);
  client.send(kGet);
  EXPECT_EQ(response_status(client.read_response().value_or("")), 200);
  // Longer than the head time-out but within the idle time: the next request is still served.
  std::this_thread::sleep_for(400ms);
  client.send(kGet);
  EXPECT_EQ(response_status(client.read_response().value_or("")), 200);
  EXPECT_TRUE(client.closed_within(3s));
}

TEST_F(HttpConnectionLimitsTest, ConnectionsPastTheBoundAreAnsweredBusy) {
  HttpListenerOptions options;
  options.max_connections = 2;
  start(options);
  RawHttpConnection first(port);
  RawHttpConnection second(port);
  first.send(kGet);
  second.send(kGet);
  ASSERT_EQ(response_status(first.read_response().value_or("")), 200);
  ASSERT_EQ(response_status(second.read_response().value_or("")), 200);

  RawHttpConnection third(port);
  third.send(kGet);
  EXPECT_EQ(response_status(third.read_response().value_or("")), 503);
  EXPECT_TRUE(third.closed_within(2s));

  first.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(response_status(first.read_response().value_or("")), 200);
  ASSERT_TRUE(first.closed_within(2s));
  std::this_thread::sleep_for(100ms);  // the server counts the connection out when its task ends
  RawHttpConnection fourth(port);
  fourth.send(kGet);
  EXPECT_EQ(response_status(fourth.read_response().value_or("")), 200) << "a freed place is taken again";
}

TEST_F(HttpConnectionLimitsTest, AHeadOverTheLimitIsRefused) {
  start({});
  RawHttpConnection client(port);
  client.send("GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(70 * 1024, 'a') + "\r\n\r\n");
  EXPECT_EQ(response_status(client.read_response().value_or("")), 431);
}

}  // namespace
}  // namespace korvane
