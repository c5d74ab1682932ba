// The client against a raw server that counts its connections, can close an idle one behind the
// client's back (as servers do when their keep-alive time runs out, Node after five seconds) and
// can send an answer that is not readable HTTP.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "client_fixture.hpp"

namespace korvane {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Answers every request head with "ok" and keeps the connection, or closes it once it has been
// idle for `close_idle_after`. The first request of all may get `first_answer` instead.
class CountingServer {
 public:
  explicit CountingServer(std::optional<std::chrono::milliseconds> close_idle_after, std::string first_answer = {})
      : close_idle_after_(close_idle_after),
        first_answer_(std::move(first_answer)),
        acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~CountingServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // ends the blocking accept
    thread_.join();
    for (auto& connection : connection_threads_) connection.join();
  }
  std::string url(std::string_view host) const {
    return "http://" + std::string(host) + ":" + std::to_string(acceptor_.local_endpoint().port()) + "/x";
  }
  int connections() const { return connections_.load(); }

 private:
  void serve() {
    while (!stopping_) {
      boost::system::error_code error;
      tcp::socket socket = acceptor_.accept(error);
      if (error || stopping_) return;
      ++connections_;
      connection_threads_.emplace_back([this, socket = std::move(socket)]() mutable { answer_until_idle(socket); });
    }
  }
  void answer_until_idle(tcp::socket& socket) {
    std::string received;
    for (;;) {
      pollfd waiting{socket.native_handle(), POLLIN, 0};
      const int idle_ms = close_idle_after_ ? int(close_idle_after_->count()) : 200;
      if (::poll(&waiting, 1, idle_ms) == 0) {
        if (close_idle_after_ || stopping_) return;  // the socket closes as it goes
        continue;
      }
      char bytes[4096];
      boost::system::error_code error;
      const std::size_t count = socket.read_some(asio::buffer(bytes), error);
      if (error) return;
      received.append(bytes, count);
      while (received.find("\r\n\r\n") != std::string::npos) {
        received.erase(0, received.find("\r\n\r\n") + 4);
        const bool first = answers_++ == 0 && !first_answer_.empty();
        asio::write(socket, asio::buffer(first ? first_answer_ : std::string(kOk)), error);
        if (error) return;
      }
    }
  }

  static constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

  std::optional<std::chrono::milliseconds> close_idle_after_;
  std::string first_answer_;
  std::atomic<int> answers_ = 0;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> connections_ = 0;
  std::vector<std::thread> connection_threads_;  // touched by the accepting thread until it is joined
  std::thread thread_;
};

class RawServerTest : public korvane::testing::HttpClientFixture {};

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

TEST_F(RawServerTest, OneConnectionCarriesRequestAfterRequest) {
  CountingServer server(std::nullopt);
  HttpClient client(io.get_executor());
  for (const char* host : {"127.0.0.1", "localhost", "127.0.0.1", "localhost", "127.0.0.1"}) {
    auto reply = run(client.fetch(get(server.url(host))));
    ASSERT_TRUE(reply) << host << ": " << reply.error().message;
    EXPECT_EQ(reply->body, "ok");
  }
  // localhost is its own origin: one connection for each name.
  EXPECT_EQ(server.connections(), 2);
}

// The connections a burst of requests opened all wait for the next burst, however few transfers
// are left running as the burst ends (curl's own pool shrinks with the transfers in flight).
TEST_F(RawServerTest, TheConnectionsOfABurstCarryTheNextBurst) {
  CountingServer server(std::nullopt);
  HttpClient client(io.get_executor());
  constexpr int kWidth = 16;
  for (int burst = 0; burst < 3; ++burst) {
    std::vector<std::future<std::expected<HttpReply, HttpError>>> replies;
    for (int i = 0; i < kWidth; ++i) {
      replies.push_back(asio::co_spawn(io, client.fetch(get(server.url("127.0.0.1"))), asio::use_future));
    }
    drive_until([&] {
      return std::all_of(replies.begin(), replies.end(), [](auto& reply) {
        return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      });
    });
    for (auto& reply : replies) {
      auto got = reply.get();
      ASSERT_TRUE(got) << "burst " << burst << ": " << got.error().message;
      EXPECT_EQ(got->body, "ok");
    }
  }
  EXPECT_EQ(server.connections(), kWidth);
}

TEST_F(RawServerTest, AConnectionTheServerClosedWhileIdleIsReplacedUnseen) {
  CountingServer server(std::chrono::milliseconds(50));
  HttpClient client(io.get_executor());
  for (int i = 0; i < 3; ++i) {
    if (i > 0) run(sleep_for(std::chrono::milliseconds(200)));
    auto reply = run(client.fetch(get(server.url("127.0.0.1"))));
    ASSERT_TRUE(reply) << "request " << i << ": " << reply.error().message;
    EXPECT_EQ(reply->body, "ok");
  }
  EXPECT_EQ(server.connections(), 3);
}

// Each answer fails its request with what the server sent, and the client goes on with the next.
// The bounds are the head rules' (a field of 64 KiB, 300 KB of head and of trailers) or curl's
// own where it holds a line itself before handing it over.
TEST_F(RawServerTest, AnAnswerPastTheHeadBoundsOrNotHttpFailsItsRequestAndTheNextGoesThrough) {
  std::string many_fields;
  while (many_fields.size() < 400 * 1024) many_fields += "X-Field: " + std::string(100, 'f') + "\r\n";
  std::string many_trailers;  // never ends
  while (many_trailers.size() < 400 * 1024) many_trailers += "X-Trailer: " + std::string(100, 't') + "\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n";
  struct Case {
    std::string answer;
    std::string failure;  // after the URL's part
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nX-Filler: " + std::string(66'000, 'a') + "\r\nContent-Length: 2\r\n\r\nok",
       "error sending request for url ({}): invalid HTTP response: header field too large"},
      {"HTTP/1.1 200 OK\r\nX-Filler: " + std::string(150'000, 'a') + "\r\nContent-Length: 2\r\n\r\nok",
       "error sending request for url ({}): invalid HTTP response: header field too large"},
      {"HTTP/1.1 200 OK\r\n" + many_fields + "Content-Length: 2\r\n\r\nok",
       "error sending request for url ({}): invalid HTTP response: header limit exceeded"},
      {chunked + "0\r\nX-Filler: " + std::string(66'000, 'a') + "\r\n\r\n",
       "error reading response body from url ({}): invalid HTTP response: trailer field too large"},
      {chunked + "0\r\n" + many_trailers,
       "error reading response body from url ({}): invalid HTTP response: trailer section too large"},
      {chunked + "zz\r\n",
       "error reading response body from url ({}): invalid HTTP response: Illegal or missing hexadecimal sequence "
       "in chunked-encoding"},
      // curl ends the head at a line that begins with a carriage return; the head parser must not read on
      {"HTTP/1.1 200 OK\r\n\rX-Hidden: y\r\nContent-Length: 2\r\n\r\nok",
       "error sending request for url ({}): invalid HTTP response: a header line begins with a carriage return"},
      {"HELLO\r\n\r\n",
       "error sending request for url ({}): invalid HTTP response: Received HTTP/0.9 when not allowed"},
  };
  for (const auto& c : cases) {
    CountingServer server(std::nullopt, c.answer);
    HttpClient client(io.get_executor());
    const std::string url = server.url("127.0.0.1");
    // A request that hangs ends here with a time-out, and fails the text.
    HttpRequest bounded = get(url);
    bounded.options.total_timeout = std::chrono::seconds(10);
    auto failed = run(client.fetch(std::move(bounded)));
    const std::string expected = std::string(c.failure).replace(c.failure.find("{}"), 2, url);
    ASSERT_FALSE(failed) << expected;
    EXPECT_EQ(failed.error().message, expected);
    EXPECT_EQ(failed.error().kind, HttpErrorKind::InvalidResponse) << expected;
    auto next = run(client.fetch(get(url)));
    ASSERT_TRUE(next) << expected << ": " << next.error().message;
    EXPECT_EQ(next->body, "ok");
  }
}

// curl reads past a chunk-size line's extensions holding none of them: a line that never ends
// costs no memory, and is silence to the request's idle limit.
TEST_F(RawServerTest, AnEndlessChunkSizeLineHoldsNothingAndEndsAsSilence) {
  CountingServer server(std::nullopt, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n2;x=" +
                                          std::string(400 * 1024, 'e'));
  HttpClient client(io.get_executor());
  HttpRequest request = get(server.url("127.0.0.1"));
  request.options.idle_timeout = std::chrono::milliseconds(200);
  request.options.total_timeout = std::chrono::seconds(10);
  auto failed = run(client.fetch(std::move(request)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "error reading response body from url (" + server.url("127.0.0.1") +
                                        "): operation timed out (no data for 200 ms)");
}

}  // namespace
}  // namespace korvane
