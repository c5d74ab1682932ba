/*
 * Runs an HTTP server on a free loopback port, with one thread driving all its coroutines. One
 * coroutine accepts connections and starts a session for each; a session reads a request, records
 * it, asks the handler for a ReplyScript and plays that script, faults and pauses included. The
 * socket listens before the constructor returns, so a client may connect at once. Handlers and
 * script conditions run on the server's thread, so what they share with the test needs its own
 * synchronization.
 */
#include "test_server.hpp"

#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "runtime/no_throw.hpp"

namespace korvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// The acceptor is built from io and must go before it, so io stays declared first.
struct TestHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

namespace {

// Polls the condition every 2 ms without blocking other sessions. An empty condition passes at
// once; after ten seconds the wait ends without an error and the reply goes on.
asio::awaitable<void> pause_until(const std::function<bool()>& condition) {
  if (!condition) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition() && std::chrono::steady_clock::now() < give_up) {
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Waits until the client closes the connection.
asio::awaitable<void> wait_for_departure(beast::tcp_stream& stream) {
  // What the client still sends is read and dropped; only an error, which includes the end of the
  // stream, ends the wait.
  char scratch[1024];
  for (;;) {
    auto [error, count] = co_await stream.socket().async_read_some(asio::buffer(scratch), kNoThrow);
    if (error) co_return;
  }
}

}  // namespace

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)), impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system choose, so the real port can be read only after bind. The reuse option
  // has to be set between open and bind to have effect.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();

  auto session = [this](tcp::socket socket) -> asio::awaitable<void> {
    beast::tcp_stream stream(std::move(socket));
    // Lives as long as the connection, because a read may take in bytes of the next request. The
    // parser is new for each request, as it holds a single message.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);  // Beast's own is 1 MB
      boost::system::error_code ec;
      std::tie(ec, std::ignore) = co_await http::async_read(stream, buffer, parser, kNoThrow);
      if (ec) co_return;
      http::request<http::string_body> request = parser.release();
      RecordedRequest recorded{std::string(request.method_string()), std::string(request.target()),
                               request.version() == 11 ? "HTTP/1.1" : "HTTP/1.0", {}, request.body()};
      for (const auto& field : request) {
        recorded.headers.add(std::string(field.name_string()), std::string(field.value()));
      }
      // Recorded before the handler runs, so a test that has its reply also finds the request in
      // requests().
      record(recorded);
      ReplyScript script = handler_(recorded);
      if (script.never_answer) {
        co_await wait_for_departure(stream);
        ++departures_;
        co_return;
      }
      co_await pause_until(script.head_when);
      // Sends a body that may not match its Content-Length, then closes. A body of 5 bytes with
      // cut_after 2 announces 5 and sends 2; with announced_length 10 and no cut it announces 10
      // and sends 5.
      if (script.cut_after || script.announced_length) {
        http::response<http::empty_body> response{http::status(script.status), request.version()};
        for (const auto& [name, value] : script.headers) response.set(name, value);
        response.content_length(script.announced_length.value_or(script.body.size()));
        http::response_serializer<http::empty_body> serializer{response};
        std::tie(ec, std::ignore) = co_await http::async_write_header(stream, serializer, kNoThrow);
        const auto sent = std::min(script.cut_after.value_or(script.body.size()), script.body.size());
        if (!ec) co_await asio::async_write(stream, asio::buffer(script.body.data(), sent), kNoThrow);
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        co_return;
      }
      // The plain reply: prepare_payload sets the length from the body, so it has to follow the
      // body's assignment.
      if (script.pieces.empty() && !script.hold_open) {
        http::response<http::string_body> response{http::status(script.status), request.version()};
        for (const auto& [name, value] : script.headers) response.set(name, value);
        response.body() = script.body;
        response.prepare_payload();
        response.keep_alive(request.keep_alive());
        std::tie(ec, std::ignore) = co_await http::async_write(stream, response, kNoThrow);
        if (ec || !request.keep_alive()) co_return;
        continue;
      }
      // From here the reply is chunked and made of the pieces alone; script.body is not sent.
      http::response<http::empty_body> response{http::status(script.status), request.version()};
      for (const auto& [name, value] : script.headers) response.set(name, value);
      response.chunked(true);
      http::response_serializer<http::empty_body> serializer{response};
      std::tie(ec, std::ignore) = co_await http::async_write_header(stream, serializer, kNoThrow);
      for (const auto& piece : script.pieces) {
        if (ec) break;
        co_await pause_until(piece.send_when);
        std::tie(ec, std::ignore) =
            co_await asio::async_write(stream, http::make_chunk(asio::buffer(piece.bytes)), kNoThrow);
      }
      // A failed write is taken as the client having left, and counts as a departure.
      if (ec) {
        ++departures_;
        co_return;
      }
      // The last chunk is held back, so to the client the body is unfinished until it leaves.
      if (script.hold_open) {
        co_await wait_for_departure(stream);
        ++departures_;
        co_return;
      }
      std::tie(ec, std::ignore) = co_await asio::async_write(stream, http::make_chunk_last(), kNoThrow);
      if (ec) co_return;
    }
  };

  asio::co_spawn(
      impl_->io,
      [this, session]() -> asio::awaitable<void> {
        for (;;) {
          auto [error, socket] = co_await impl_->acceptor.async_accept(kNoThrow);
          if (error) co_return;
          asio::co_spawn(impl_->io, session(std::move(socket)), asio::detached);
        }
      },
      asio::detached);
  // Started last: the pending accept gives run() work, so it does not return at once.
  thread_ = std::thread([this] { impl_->io.run(); });
}

TestHttpServer::~TestHttpServer() {
  // stop() makes run() return without waiting for open sessions; the join must come before the
  // members those sessions use are destroyed.
  impl_->io.stop();
  thread_.join();
}

std::string TestHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::record(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

// Returns a copy made under the lock, since the server's thread may be adding requests.
std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Takes a free port and gives it up on return, when the acceptor closes.
unsigned short closed_local_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace korvane::testing
