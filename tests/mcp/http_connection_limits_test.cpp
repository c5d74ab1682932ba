// Our HTTP server against clients that hold its resources: heads trickled byte by byte, kept-alive
// connections that never send another request, more connections than it serves at once, clients
// that leave a streamed response.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include "http_server/http2_server_connection.hpp"
#include "mcp/http2_test_support.hpp"
#include "http_server/http_server_listener.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/channel.hpp"
#include "mcp/mcp_test_support.hpp"
#include "support/eventually.hpp"
#include "support/raw_http.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using korvane::testing::call_on;
using korvane::testing::eventually;
using korvane::testing::RawHttpConnection;
using korvane::testing::response_body;
using korvane::testing::response_status;
namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view kGet = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// The body a request to /held gets: streamed, its pieces sent by the test. What the server does
// with it shows in the flags.
struct HeldStream {
  std::mutex mutex;
  ChannelSender<std::string> pieces;  // once served
  std::atomic<bool> served = false;
  std::atomic<bool> dropped = false;
  bool direct_wait = false;  // how the body's wait is called off (see HeldBody)

  void send(std::string piece) {
    std::lock_guard lock(mutex);
    pieces.send(std::move(piece));
  }
  void end() {
    std::lock_guard lock(mutex);
    pieces = {};
  }
};

// A body whose wait the writer calls off through a task of its own (next() only), or directly
// (next_until, as the MCP session's event streams do).
class HeldBody : public ResponseBodyStream {
 public:
  HeldBody(ChannelReceiver<std::string> pieces, std::shared_ptr<HeldStream> held)
      : pieces_(std::move(pieces)), held_(std::move(held)) {}
  ~HeldBody() override { held_->dropped = true; }
  asio::awaitable<std::optional<std::string>> next() override { return pieces_.recv(); }
  asio::awaitable<std::optional<std::string>> next_until(asio::cancellation_slot stop) override {
    if (!held_->direct_wait) return ResponseBodyStream::next_until(stop);
    return pieces_.recv(stop);
  }

 private:
  ChannelReceiver<std::string> pieces_;
  std::shared_ptr<HeldStream> held_;
};

class HttpConnectionLimitsTest : public ::testing::Test {
 protected:
  using Serve = std::function<asio::awaitable<HttpServerResponse>(HttpServerRequest)>;

  void start(HttpListenerOptions options, Serve serve = {}, HttpHeadCheck check_head = {}) {
    tcp::acceptor listener(runtime.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = listener.local_endpoint().port();
    if (!serve) {
      serve = [](HttpServerRequest) -> asio::awaitable<HttpServerResponse> {
        co_return make_text_response(200, "text/plain", "hello");
      };
    }
    auto handlers = [serve, check_head](const tcp::endpoint&) { return HttpRequestHandlers{check_head, serve}; };
    asio::co_spawn(runtime.executor(), run_http_accept_loop(std::move(listener), handlers, shutdown, options),
                   asio::detached);
  }
  void TearDown() override {
    call_on(runtime, [&] { shutdown.cancel(); });
  }

  static HttpListenerOptions quick_limits() {
    HttpListenerOptions options;
    options.limits.head_timeout = 300ms;
    options.limits.idle_timeout = 600ms;
    return options;
  }

  Runtime runtime;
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

// What a client must send in one time-out is dropped when it comes a byte now and then, each
// byte well within that time-out: the limit holds for the whole, not for each read.
TEST_F(HttpConnectionLimitsTest, APrefaceOrBodyTrickledTooSlowlyIsDropped) {
  struct Case {
    const char* name;
    std::string at_once;
    std::string trickled;
  };
  const Case cases[] = {
      {"the HTTP/2 preface", "", std::string(kHttp2Preface)},
      {"a request body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n", std::string(40, 'a')},
  };
  auto options = quick_limits();
  options.limits.body_timeout = 300ms;
  start(options);
  for (const auto& c : cases) {
    RawHttpConnection slow(port);
    slow.send(c.at_once);
    std::size_t sent = 0;
    bool closed = false;
    while (sent < c.trickled.size() && !closed) {
      if (!slow.send(std::string_view(&c.trickled[sent], 1))) break;
      ++sent;
      closed = slow.closed_within(100ms);  // the pace of the trickle: a third of the time-out a byte
    }
    EXPECT_LT(sent, c.trickled.size()) << c.name << ": dropped before the last byte";
  }
}

// The next head of a kept-alive connection has the head time-out from its first byte, however
// long the idle time it may wait for that byte.
TEST_F(HttpConnectionLimitsTest, ALaterHeadTrickledTooSlowlyIsDroppedInTheHeadTimeOut) {
  auto options = quick_limits();
  options.limits.idle_timeout = 5s;
  start(options);
  RawHttpConnection client(port);
  client.send(kGet);
  EXPECT_EQ(response_status(client.read_response().value_or("")), 200);
  std::this_thread::sleep_for(400ms);  // past the first head's time-out: only the idle time runs now
  const auto started = std::chrono::steady_clock::now();
  for (char byte : std::string_view("GET / HTTP/1.1\r\nHost: x\r\n")) {
    if (!client.send(std::string_view(&byte, 1))) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(client.closed_within(2s)) << "a head that never ends must not hold the connection";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "dropped at the idle time-out, not the head's";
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

// Requests to /wait stay in progress until released; every other request is answered at once.
// Shared with the server's hook, which may outlive the test's own reference.
struct WaitingRequests : std::enable_shared_from_this<WaitingRequests> {
  explicit WaitingRequests(const asio::any_io_executor& executor) : release(executor) {}

  std::function<asio::awaitable<HttpServerResponse>(HttpServerRequest)> serve() {
    return [self = shared_from_this()](HttpServerRequest request) -> asio::awaitable<HttpServerResponse> {
      if (request.target == "/wait") {
        ++self->waiting;
        co_await self->release.cancelled();
      }
      co_return make_text_response(200, "text/plain", "hello");
    };
  }
  bool reach(int count) {
    return eventually([&] { return waiting >= count; });
  }

  CancellationToken release;
  std::atomic<int> waiting = 0;
};

constexpr std::string_view kGetWait = "GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class WaitingRequestsTest : public HttpConnectionLimitsTest {
 protected:
  // A server of `places` whose requests to /wait stay in progress until released.
  std::shared_ptr<WaitingRequests> start_with_places(std::size_t places) {
    HttpListenerOptions options;
    options.max_connections = places;
    auto requests = std::make_shared<WaitingRequests>(runtime.executor());
    start(options, requests->serve());
    return requests;
  }
};

// Only connections with a request in progress leave no room: one more is answered 503.
TEST_F(WaitingRequestsTest, ConnectionsPastTheBoundAreAnsweredBusyWhenNoneIsIdle) {
  const auto requests = start_with_places(2);
  RawHttpConnection first(port);
  RawHttpConnection second(port);
  first.send(kGetWait);
  second.send("GET /wait HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(requests->reach(2));

  RawHttpConnection third(port);
  third.send(kGet);
  EXPECT_EQ(response_status(third.read_response().value_or("")), 503);
  EXPECT_TRUE(third.closed_within(2s));

  call_on(runtime, [&] { requests->release.cancel(); });
  ASSERT_EQ(response_status(first.read_response().value_or("")), 200);
  ASSERT_EQ(response_status(second.read_response().value_or("")), 200);
  ASSERT_TRUE(second.closed_within(2s));
  std::this_thread::sleep_for(100ms);  // the server counts the connection out when its task ends
  RawHttpConnection fourth(port);
  fourth.send(kGet);
  EXPECT_EQ(response_status(fourth.read_response().value_or("")), 200) << "a freed place is taken again";
  first.send(kGet);
  EXPECT_EQ(response_status(first.read_response().value_or("")), 200) << "no connection had to make room";
}

// At the bound a new connection closes the one idle the longest; one with a request in progress
// is passed over however long it has been there.
TEST_F(WaitingRequestsTest, TheConnectionIdleTheLongestMakesRoom) {
  const auto requests = start_with_places(3);
  RawHttpConnection busy(port);
  busy.send(kGetWait);
  ASSERT_TRUE(requests->reach(1));
  // The server counts a connection idle once its answer is out, a moment after the client has it.
  RawHttpConnection older(port);
  older.send(kGet);
  ASSERT_EQ(response_status(older.read_response().value_or("")), 200);
  std::this_thread::sleep_for(100ms);
  RawHttpConnection newer(port);
  newer.send(kGet);
  ASSERT_EQ(response_status(newer.read_response().value_or("")), 200);
  std::this_thread::sleep_for(100ms);

  RawHttpConnection client(port);
  client.send(kGet);
  EXPECT_EQ(response_status(client.read_response().value_or("")), 200);
  EXPECT_TRUE(older.closed_within(2s)) << "idle the longest";
  newer.send(kGet);
  EXPECT_EQ(response_status(newer.read_response().value_or("")), 200);
  call_on(runtime, [&] { requests->release.cancel(); });
  EXPECT_EQ(response_status(busy.read_response().value_or("")), 200) << "its request was in progress";
}

// Clients that take every place the server has and then sit still, each in its own way, more of
// them than there are places: a client with a request to make is still served, at the expense of
// the connection idle the longest.
TEST_F(HttpConnectionLimitsTest, ConnectionsThatHoldEveryPlaceMakeRoomForARequest) {
  using namespace korvane::test;
  constexpr std::size_t kPlaces = 4;
  constexpr std::size_t kHolders = kPlaces + 2;
  struct Holder {
    std::unique_ptr<RawHttp2Client> h2c;
    std::unique_ptr<RawHttpConnection> http1;
  };
  using Hold = std::function<Holder(int port)>;  // a client that holds a place, until it goes
  // An h2c client that falls silent once its one request (on stream 1) is answered.
  const auto h2c_answered_once = [](std::string_view method, std::string_view path) -> Hold {
    const std::string request = frame_bytes(kHeadersFrame, kEndStream | kEndHeaders, 1, request_head(method, path));
    return [request](int at) {
      Holder holder{std::make_unique<RawHttp2Client>(at), nullptr};
      holder.h2c->send(request);
      EXPECT_TRUE(holder.h2c->read_until([](const Frame& f) {
        return f.type == kDataFrame && f.stream == 1 && (f.flags & kEndStream);
      })) << "its answer";
      return holder;
    };
  };
  struct Case {
    const char* name;
    Hold hold;
  };
  const std::vector<Case> cases{
      {"h2c clients refused once, then silent", h2c_answered_once("POST", "/refuse")},
      {"h2c clients served once, then silent", h2c_answered_once("GET", "/")},
      {"h2c clients that only open the connection",
       [&](int at) {
         Holder holder{std::make_unique<RawHttp2Client>(at), nullptr};
         EXPECT_TRUE(holder.h2c->read_until([](const Frame& f) { return f.type == kSettingsFrame; }));
         return holder;
       }},
      {"HTTP/1.1 clients served once, kept alive",
       [&](int at) {
         Holder holder{nullptr, std::make_unique<RawHttpConnection>(at)};
         holder.http1->send(kGet);
         EXPECT_EQ(response_status(holder.http1->read_response().value_or("")), 200) << "its answer";
         return holder;
       }},
      {"HTTP/1.1 clients that send nothing",
       [&](int at) { return Holder{nullptr, std::make_unique<RawHttpConnection>(at)}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpListenerOptions options;  // the idle time (two minutes) would hold every place
    options.max_connections = kPlaces;
    start(options, {}, [](const HttpServerRequest& head) -> std::optional<HttpServerResponse> {
      if (head.path() != "/refuse") return std::nullopt;
      return make_text_response(401, "text/plain", "Unauthorized");
    });
    std::vector<Holder> holders;
    for (std::size_t i = 0; i < kHolders; ++i) holders.push_back(c.hold(port));

    const auto asked = std::chrono::steady_clock::now();
    RawHttpConnection client(port);
    client.send(kGet);
    const auto answer = client.read_response();
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(response_status(answer.value_or("")), 200) << "served while the holders are still there";
    std::printf("[ figure ] %s: %zu holders, %zu places: answered %s after %.1f ms\n", c.name, kHolders, kPlaces,
                answer ? std::to_string(response_status(*answer)).c_str() : "nothing",
                std::chrono::duration<double, std::milli>(waited).count());
    call_on(runtime, [&] { shutdown.cancel(); });
    shutdown = CancellationToken(runtime.executor());
  }
}

// A hook that throws is a fault of ours, not the client's: the request is answered 500 and the
// connection it came on serves the next one.
TEST_F(HttpConnectionLimitsTest, AHookThatThrowsIsAnswered500) {
  start({},
        [](HttpServerRequest request) -> asio::awaitable<HttpServerResponse> {
          if (request.target == "/throw") throw std::runtime_error("served badly");
          co_return make_text_response(200, "text/plain", "hello");
        },
        [](HttpServerRequest& head) -> std::optional<HttpServerResponse> {
          if (head.target == "/throw-at-head") throw std::runtime_error("checked badly");
          return std::nullopt;
        });
  RawHttpConnection client(port);
  client.send("GET /throw HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string thrown = client.read_response().value_or("");
  EXPECT_EQ(response_status(thrown), 500);
  EXPECT_EQ(response_body(thrown), "Internal Server Error");
  client.send(std::string(kGet));
  EXPECT_EQ(response_body(client.read_response().value_or("")), "hello");

  RawHttpConnection checked(port);
  checked.send("GET /throw-at-head HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(response_status(checked.read_response().value_or("")), 500);
}

TEST_F(HttpConnectionLimitsTest, AHeadOverTheLimitIsRefused) {
  start({});
  RawHttpConnection client(port);
  client.send("GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(70 * 1024, 'a') + "\r\n\r\n");
  EXPECT_EQ(response_status(client.read_response().value_or("")), 431);
}

// After the head the parser bounds neither a chunk-size line nor the trailers, and it throws on a
// field longer than it keeps: each is answered like a head over its limit, and the server goes on.
TEST_F(HttpConnectionLimitsTest, ChunkLinesAndTrailersOverTheBoundsAreRefused) {
  start({});
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n";
  std::string many_trailers;  // never ends
  while (many_trailers.size() < 100 * 1024) many_trailers += "X-Trailer: " + std::string(100, 't') + "\r\n";
  struct Case {
    const char* name;
    std::string rest;
    int status;
  };
  const Case cases[] = {
      {"a trailer field over 64 KiB", "0\r\nX-Filler: " + std::string(70'000, 'a') + "\r\n\r\n", 431},
      {"a trailer section over the bound", "0\r\n" + many_trailers, 431},
      {"chunk extensions over the bound", "2;x=" + std::string(70'000, 'e'), 400},
  };
  for (const auto& c : cases) {
    RawHttpConnection client(port);
    client.send(head + c.rest);
    EXPECT_EQ(response_status(client.read_response(5s).value_or("")), c.status) << c.name;
    EXPECT_TRUE(client.closed_within(3s)) << c.name;
  }
  RawHttpConnection after(port);
  after.send(kGet);
  EXPECT_EQ(response_status(after.read_response().value_or("")), 200);
}

// h2c clients that hold a stream open, one per connection on every place the server has: each
// stream is timed out as an HTTP/1.1 request would be, the connection then idles out, and the
// place is free for a client that wants an answer.
TEST_F(HttpConnectionLimitsTest, H2cStreamsThatNeverEndLetTheirConnectionGo) {
  using namespace korvane::test;
  struct Case {
    const char* name;
    std::string frames;
    std::optional<std::string> answer;  // on stream 1, before the reset that ends it
  };
  const std::vector<Case> cases{
      {"a refused request whose body never comes",
       frame_bytes(kHeadersFrame, kEndHeaders, 1, request_head("POST", "/refuse")), "Unauthorized"},
      {"a header block that never ends", frame_bytes(kHeadersFrame, 0, 1, request_head("POST", "/mcp")), std::nullopt},
      {"a wanted request whose body never comes", frame_bytes(kHeadersFrame, kEndHeaders, 1, request_head("POST", "/mcp")),
       "Request Timeout"},
  };
  constexpr std::size_t kPlaces = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = quick_limits();
    options.max_connections = kPlaces;
    options.limits.body_timeout = 300ms;
    options.limits.idle_timeout = 1500ms;  // past the moment a refused body is given up
    start(options, {}, [](const HttpServerRequest& head) -> std::optional<HttpServerResponse> {
      if (head.path() != "/refuse") return std::nullopt;
      return make_text_response(401, "text/plain", "Unauthorized");
    });
    std::vector<std::unique_ptr<RawHttp2Client>> holders;
    for (std::size_t i = 0; i < kPlaces; ++i) {
      holders.push_back(std::make_unique<RawHttp2Client>(port));
      holders.back()->send(c.frames);
    }
    for (auto& holder : holders) {
      ASSERT_TRUE(holder->read_until_closed()) << "a stream that never ends must not hold the connection";
      const auto& seen = holder->seen();
      const auto answer = std::ranges::find_if(seen, [](const Frame& f) { return f.type == kDataFrame && f.stream == 1; });
      const auto reset = std::ranges::find_if(seen, [](const Frame& f) { return f.type == kRstStreamFrame && f.stream == 1; });
      if (c.answer) {
        ASSERT_NE(answer, seen.end());
        EXPECT_EQ(answer->payload, *c.answer);
        ASSERT_NE(reset, seen.end()) << "the rest of the request is called off";
        EXPECT_LT(answer, reset);
        EXPECT_EQ(read_u32(reset->payload), kNoError);
      }
      EXPECT_EQ(holder->goaway_error(), kNoError);
    }
    // A holder sees its connection closed a moment before the listener has counted it out.
    EXPECT_TRUE(eventually([&] {
      RawHttpConnection client(port);
      client.send(kGet);
      return response_status(client.read_response().value_or("")) == 200;
    })) << "the places are free again";
  }
}

// A server whose /held answers with the held stream and everything else with "hello".
std::function<asio::awaitable<HttpServerResponse>(HttpServerRequest)> serve_held(std::shared_ptr<HeldStream> held) {
  return [held](HttpServerRequest request) -> asio::awaitable<HttpServerResponse> {
    if (request.target != "/held") co_return make_text_response(200, "text/plain", "hello");
    auto [sender, receiver] = make_unbounded_channel<std::string>(co_await asio::this_coro::executor);
    {
      std::lock_guard lock(held->mutex);
      held->pieces = std::move(sender);
    }
    HttpServerResponse response;
    response.headers.add("content-type", "text/event-stream");
    response.stream = std::make_shared<HeldBody>(std::move(receiver), held);
    held->served = true;
    co_return response;
  };
}

constexpr std::string_view kGetHeld = "GET /held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST_F(HttpConnectionLimitsTest, AClientThatLeavesAStreamedResponseLetsItsBodyGo) {
  for (const bool direct_wait : {false, true}) {
    SCOPED_TRACE(direct_wait ? "a wait called off directly" : "a wait called off through its own task");
    auto held = std::make_shared<HeldStream>();
    held->direct_wait = direct_wait;
    start({}, serve_held(held));
    {
      RawHttpConnection client(port);
      client.send(kGetHeld);
      ASSERT_TRUE(eventually([&] { return held->served.load(); }));
      held->send("data: first\n\n");
      // Closed once the first piece is in, so that the server is waiting for the next one when the
      // client leaves, not writing.
      ASSERT_TRUE(client.received("data: first"));
    }
    EXPECT_TRUE(eventually([&] { return held->dropped.load(); })) << "the body of a response nobody reads any more must be let go";
  }
}

TEST_F(HttpConnectionLimitsTest, APipelinedRequestWaitsForTheStreamedResponseBeforeIt) {
  auto held = std::make_shared<HeldStream>();
  start({}, serve_held(held));
  RawHttpConnection client(port);
  // Both requests at once: the bytes of the second one are no sign that the client left.
  client.send(std::string(kGetHeld) + std::string(kGet));
  ASSERT_TRUE(eventually([&] { return held->served.load(); }));
  held->send("data: first\n\n");
  held->send("data: last\n\n");
  held->end();
  auto streamed = client.read_response();
  ASSERT_TRUE(streamed);
  EXPECT_EQ(response_body(*streamed), "data: first\n\ndata: last\n\n");
  auto next = client.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(response_status(*next), 200);
  EXPECT_EQ(response_body(*next), "hello");
}

}  // namespace
}  // namespace korvane
