// How our HTTP server writes a streamed response: its head as soon as it is ready, while the work
// its request set going (a request passed on upstream) is still under way; and its pieces exactly
// as given, however large.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http_server/http_server_listener.hpp"
#include "mcp/http_server_test_support.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "support/eventually.hpp"
#include "support/raw_http.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using korvane::testing::call_on;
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

TEST(HttpStreamedHead, TheHeadLeavesBeforeTheWorkItsRequestSetGoingIsDone) {
  Runtime runtime;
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
  ASSERT_TRUE(testing::eventually([&] { return seen->done.load(); }));
  EXPECT_TRUE(seen->head_came_first) << "the head waited for the request's work";
  // The head came with the priming event, and the answer follows on the same stream.
  EXPECT_TRUE(client.received("retry: 1000"));
  EXPECT_TRUE(client.received("data: answered"));
  call_on(runtime, [&] { shutdown.cancel(); });
}

// A body given as the writes it comes in: the first write's pieces are ready at once, and each
// later write's first piece comes through next() with the rest of that write ready behind it.
class WrittenPiecesBody : public ResponseBodyStream {
 public:
  explicit WrittenPiecesBody(std::vector<std::vector<std::string>> writes) : writes_(std::move(writes)) {}
  asio::awaitable<std::optional<std::string>> next() override {
    if (ready()) co_return writes_[write_][piece_++];
    if (++write_ >= writes_.size() || writes_[write_].empty()) co_return std::nullopt;
    piece_ = 1;
    co_return writes_[write_][0];
  }
  BodyPoll poll() override {
    if (ready()) return {BodyPoll::Kind::Piece, writes_[write_][piece_++]};
    return {write_ + 1 >= writes_.size() ? BodyPoll::Kind::End : BodyPoll::Kind::Pending, {}};
  }

 private:
  bool ready() const { return write_ < writes_.size() && piece_ < writes_[write_].size(); }

  std::vector<std::vector<std::string>> writes_;
  std::size_t write_ = 0;
  std::size_t piece_ = 0;
};

// A piece of a streamed body from a write's size on (64 KiB) is written from where it is, with
// its chunk's size line before it and its end after it, rather than copied into the write: on
// the wire every piece is still its own chunk (HTTP/1.1), or the bare bytes (HTTP/1.0), in order.
TEST(HttpStreamedBody, LargePiecesBetweenSmallOnesArriveByteForByte) {
  constexpr std::size_t kWrite = 64 * 1024;
  auto large = [](char mark, std::size_t bytes = 200 * 1024) { return mark + test::numbered_text(bytes - 1); };
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> writes;
  } cases[] = {
      {"large between small ones, with the head", {{"id: 0\n\n", large('a'), "id: 1\n\n"}}},
      {"large first in a later write", {{"id: 0\n\n"}, {large('b'), "id: 1\n\n", "id: 2\n\n"}}},
      {"two large in one write", {{large('c'), large('d')}, {"id: 3\n\n"}}},
      {"just below and at a write's size", {{std::string(kWrite - 1, 'e'), std::string(kWrite, 'f')}, {"id: 4\n\n"}}},
      {"empty pieces around", {{"id: 0\n\n", "", large('g')}, {"", "id: 5\n\n"}}},
      {"large last, with the body's end", {{"id: 0\n\n"}, {large('h')}}},
  };
  struct Version {
    const char* request;
    bool chunked;
  } versions[] = {{"GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true}, {"GET /stream HTTP/1.0\r\n\r\n", false}};

  Runtime runtime;
  CancellationToken shutdown{runtime.executor()};
  std::vector<std::vector<std::string>> serving;
  std::mutex serving_mutex;
  const int port = test::serve_on_loopback(
      runtime,
      [&](HttpServerRequest) -> asio::awaitable<HttpServerResponse> {
        HttpServerResponse response;
        response.headers.add("content-type", "text/event-stream");
        std::lock_guard lock(serving_mutex);
        response.stream = std::make_shared<WrittenPiecesBody>(serving);
        co_return response;
      },
      shutdown);
  for (const Case& c : cases) {
    for (const Version& v : versions) {
      SCOPED_TRACE(std::string(c.name) + (v.chunked ? ", HTTP/1.1" : ", HTTP/1.0"));
      {
        std::lock_guard lock(serving_mutex);
        serving = c.writes;
      }
      std::string expected;
      for (const auto& write : c.writes) {
        for (const auto& piece : write) {
          if (piece.empty()) continue;
          if (!v.chunked) {
            expected += piece;
            continue;
          }
          char size_line[20];
          std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
          (expected += size_line) += piece + "\r\n";
        }
      }
      if (v.chunked) expected += "0\r\n\r\n";
      RawHttpConnection client(port);
      ASSERT_TRUE(client.send(v.request));
      // HTTP/1.0 has no chunks: its body ends with the connection.
      const auto response = v.chunked ? client.read_response() : client.read_to_close(10s);
      ASSERT_TRUE(response);
      const std::size_t head_end = response->find("\r\n\r\n");
      ASSERT_NE(head_end, std::string::npos);
      EXPECT_EQ(response->substr(0, 12), v.chunked ? "HTTP/1.1 200" : "HTTP/1.0 200");
      const std::string body = response->substr(head_end + 4);
      EXPECT_EQ(body.size(), expected.size());
      EXPECT_TRUE(body == expected) << "the body's bytes differ from the pieces given";
    }
  }
  call_on(runtime, [&] { shutdown.cancel(); });
}

}  // namespace
}  // namespace korvane
