#include "http_server/http_server_connection.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "http/parser_guard.hpp"
#include "http_server/connection_activity.hpp"
#include "http_server/http_request_head.hpp"
#include "runtime/no_throw.hpp"

namespace korvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

using Parser = http::request_parser<http::string_body>;

// The request as far as its head goes; the body is read only once the head has passed.
HttpServerRequest request_of_head(const http::request<http::string_body>& message, HttpHeaders as_sent) {
  HttpServerRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.headers.reserve(kTypicalHeaderFields);
  for (const auto& field : message) request.headers.add(std::string(field.name_string()), std::string(field.value()));
  request.headers_as_sent = std::move(as_sent);
  return request;
}

asio::awaitable<bool> write_whole(beast::tcp_stream& stream, HttpServerResponse& response, unsigned version,
                                  bool keep_alive, std::chrono::milliseconds limit) {
  http::response<http::string_body> message;
  message.version(version);
  message.result(response.status);
  for (const auto& field : response.headers.fields()) message.insert(field.name, field.value);
  message.keep_alive(keep_alive);
  message.body() = std::move(response.body);
  message.prepare_payload();
  stream.expires_after(limit);  // a client that stops reading does not hold the response forever
  auto [error, written] = co_await http::async_write(stream, message, kNoThrow);
  co_return !error;
}

// Watches a streamed response's socket for the client's departure: one wait on the socket for
// the whole response rather than a task per piece, and a signal that cancels the wait for the
// next piece once the client has closed its side (or the socket failed). Bytes of a pipelined
// request are left in place for the next read, and the watch then stops. stop() before the
// socket goes.
class DepartureWatch : public std::enable_shared_from_this<DepartureWatch> {
 public:
  explicit DepartureWatch(tcp::socket& socket) : socket_(socket) {}

  void start() { arm(); }
  // Ends the watch; its pending wait completes without touching the socket.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }
  bool gone() const { return gone_; }
  asio::cancellation_slot slot() { return signal_.slot(); }

 private:
  void arm() {
    // A peek that waits rather than a wait for readiness: asio registers the socket with the
    // poller afresh for every readiness wait (which reports its write side again too), not for
    // a read. The peek leaves a pipelined request's bytes for the next read.
    socket_.async_receive(asio::buffer(&probe_, 1), tcp::socket::message_peek,
                          [self = shared_from_this()](boost::system::error_code error, std::size_t peeked) {
                            self->peeked(error, peeked);
                          });
  }

  void peeked(boost::system::error_code error, std::size_t count) {
    if (stopped_) return;
    if (!error && count > 0) return;  // a pipelined request: the client is still there
    gone_ = true;  // end of stream (reported as eof) or a socket error
    signal_.emit(asio::cancellation_type::terminal);
  }

  tcp::socket& socket_;
  asio::cancellation_signal signal_;
  char probe_ = 0;
  bool stopped_ = false;
  bool gone_ = false;
};

void append_chunk_size(std::string& out, std::size_t size) {
  char line[20];
  const int length = std::snprintf(line, sizeof line, "%zx\r\n", size);
  out.append(line, static_cast<std::size_t>(length));
}

void append_chunk(std::string& out, std::string_view piece, bool chunked) {
  if (!chunked) {
    out += piece;
    return;
  }
  append_chunk_size(out, piece.size());
  out += piece;
  out += "\r\n";
}

// What one write of a streamed body gathers at most; the rest stays with the body, which counts
// what its client has not taken (a client that stops reading thus holds back the body's
// producer rather than this buffer).
constexpr std::size_t kStreamedWriteLimit = 64 * 1024;

// The bytes of the next write of a streamed body. A piece of a write's size or more (an answer of
// megabytes) is written from where it is instead of being copied in with the rest: before it
// what came earlier (and its chunk's size line), after it its chunk's end and what came later.
class StreamedWrite {
 public:
  explicit StreamedWrite(bool chunked) : chunked_(chunked) {}

  void add(std::string piece) {
    if (piece.empty()) return;  // an empty chunk would end the body
    if (!large_.empty() || piece.size() < kStreamedWriteLimit) {
      append_chunk(large_.empty() ? before_ : after_, piece, chunked_);
      return;
    }
    if (chunked_) {
      append_chunk_size(before_, piece.size());
      after_ += "\r\n";
    }
    large_ = std::move(piece);
  }
  // Raw bytes after everything added so far (the head, the body's last chunk).
  void append_raw(std::string_view bytes) { (large_.empty() ? before_ : after_) += bytes; }
  std::size_t size() const { return before_.size() + large_.size() + after_.size(); }
  bool empty() const { return size() == 0; }
  std::array<asio::const_buffer, 3> buffers() const {
    return {asio::buffer(before_), asio::buffer(large_), asio::buffer(after_)};
  }
  void clear() {
    before_.clear();
    large_ = std::string();  // its room goes with it
    after_.clear();
  }

 private:
  bool chunked_;
  std::string before_;
  std::string large_;
  std::string after_;
};

// Takes the pieces that are ready now into `out`, up to about one write's worth; true once the
// body has ended.
bool take_ready(ResponseBodyStream& body, StreamedWrite& out) {
  while (out.size() < kStreamedWriteLimit) {
    BodyPoll polled = body.poll();
    if (polled.kind == BodyPoll::Kind::Pending) return false;
    if (polled.kind == BodyPoll::Kind::End) return true;
    out.add(std::move(polled.piece));
  }
  return false;
}

// Lets a body that gives up on its client end the response from any thread: on the loop, a write
// or wait under way on the socket is called off, and the response ends unfinished. Inert once the
// response is done.
class AbandonLatch : public std::enable_shared_from_this<AbandonLatch> {
 public:
  AbandonLatch(tcp::socket& socket, asio::any_io_executor executor) : socket_(socket), executor_(std::move(executor)) {}

  void watch(ResponseBodyStream& body) {
    body.on_abandon([weak = weak_from_this(), executor = executor_] {
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->fire();
      });
    });
  }
  // Before the socket goes.
  void stop() { live_ = false; }

 private:
  void fire() {
    if (!live_) return;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }

  tcp::socket& socket_;
  asio::any_io_executor executor_;
  bool live_ = true;
};

// Streams the body until it ends or the client goes away. Whatever is ready leaves in one write
// (the head with the first events, the last event with the end of the body): a response written
// in small pieces meets the peer's delayed acknowledgement. True when the response was completed
// and the connection may carry another request.
asio::awaitable<bool> write_streamed(beast::tcp_stream& stream, HttpServerResponse& response, unsigned version,
                                     bool keep_alive) {
  // HTTP/1.0 has no chunks: its body ends with the connection.
  const bool chunked = version >= 11;
  if (!chunked) keep_alive = false;
  // A streamed response lasts as long as its body: a client that stops reading holds back the
  // body's producer, not the connection's memory.
  stream.expires_never();
  StreamedWrite out(chunked);
  out.append_raw(streamed_response_head(response, version, keep_alive, chunked));
  auto body = std::move(response.stream);
  const auto abandon = std::make_shared<AbandonLatch>(stream.socket(), co_await asio::this_coro::executor);
  struct StopAbandon {
    AbandonLatch& latch;
    ~StopAbandon() { latch.stop(); }
  } stop_abandon{*abandon};
  abandon->watch(*body);
  bool ended = take_ready(*body, out);
  std::shared_ptr<DepartureWatch> watch;
  struct StopWatch {
    std::shared_ptr<DepartureWatch>& watch;
    ~StopWatch() {
      if (watch) watch->stop();
    }
  } stop_watch{watch};
  for (;;) {
    // A body that gave up on its client ends unfinished: without its last chunk (or, for
    // HTTP/1.0, cut short by the close), so the client sees a broken stream, not a complete one.
    if (body && body->abandoned()) co_return false;
    if (ended) {
      if (chunked) out.append_raw("0\r\n\r\n");
      body.reset();
    }
    if (!out.empty()) {
      auto [error, written] = co_await asio::async_write(stream, out.buffers(), kNoThrow);
      if (error) co_return false;
      out.clear();
    }
    if (ended) co_return keep_alive;
    if (!watch) {
      watch = std::make_shared<DepartureWatch>(stream.socket());
      watch->start();
    }
    if (watch->gone()) co_return false;
    // The wait for the piece is called off when the client goes.
    auto chunk = co_await body->next_until(watch->slot());
    if (watch->gone()) co_return false;
    if (!chunk) {
      ended = true;
      continue;
    }
    out.add(std::move(*chunk));
    ended = take_ready(*body, out);
  }
}

// Answers a refused request without reading its body, then lets the connection go: what the
// client still sends is read and dropped for a moment so that it sees the answer, not a reset.
asio::awaitable<void> refuse_and_close(beast::tcp_stream& stream, beast::flat_buffer& buffer, HttpServerResponse refusal,
                                       unsigned version, std::chrono::milliseconds write_limit,
                                       ConnectionActivity& activity) {
  activity.closing();
  if (!co_await write_whole(stream, refusal, version, false, write_limit)) co_return;
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  buffer.clear();
  std::size_t drained = 0;
  stream.expires_after(kRefusedBodyDrainTime);
  while (drained < kRefusedBodyDrainBytes) {
    auto [error, count] = co_await stream.async_read_some(buffer.prepare(16 * 1024), kNoThrow);
    if (error) break;
    drained += count;
  }
}

// The answer to a body past one of the reader's limits; none for a body that could not be read
// at all (the connection just ends).
std::optional<HttpServerResponse> refusal_of_body(const boost::system::error_code& error) {
  if (error == http::error::body_limit) return make_text_response(413, "text/plain", "Payload Too Large");
  if (error == HttpInputError::chunk_extensions_too_large) return make_text_response(400, "text/plain", "Bad Request");
  if (is_http_input_error(error)) {
    return make_text_response(431, "text/plain", "Request Header Fields Too Large");  // the trailers
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<void> serve_http_connection(tcp::socket socket, HttpRequestHandlers handlers,
                                            HttpConnectionLimits limits, std::string preread,
                                            std::shared_ptr<ConnectionActivity> activity) {
  if (!activity) activity = std::make_shared<ConnectionActivity>();
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  if (!preread.empty()) {
    buffer.commit(asio::buffer_copy(buffer.prepare(preread.size()), asio::buffer(preread)));
  }
  // Each step sets the stream's expiry before it reads or writes, and a read or write still
  // under way when it passes fails: the head's (before a later request's first byte, the idle
  // time-out), the body's, the response's.
  for (bool first = true;; first = false) {
    Parser parser;
    parser.body_limit(limits.body_limit);
    parser.header_limit(static_cast<std::uint32_t>(kRequestHeadLimit));
    HttpHeaders as_sent;
    const HeadOutcome head = co_await read_request_head(stream, buffer, parser, as_sent, limits, first, *activity);
    if (head == HeadOutcome::TooLarge) {
      auto refusal = make_text_response(431, "text/plain", "Request Header Fields Too Large");
      co_await refuse_and_close(stream, buffer, std::move(refusal), 11, limits.body_timeout, *activity);
      break;
    }
    if (head != HeadOutcome::Read) break;
    auto& message = parser.get();
    const unsigned version = message.version();
    bool keep_alive = message.keep_alive();
    HttpServerRequest request = request_of_head(message, std::move(as_sent));
    if (auto refusal = check_head_guarded(handlers.check_head, request)) {
      co_await refuse_and_close(stream, buffer, std::move(*refusal), version, limits.body_timeout, *activity);
      break;
    }
    const auto body_error = co_await read_request_body(stream, buffer, parser, limits);
    if (auto refusal = refusal_of_body(body_error)) {
      co_await refuse_and_close(stream, buffer, std::move(*refusal), version, limits.body_timeout, *activity);
      break;
    }
    if (body_error) break;
    request.body = std::move(parser.get().body());
    HttpServerResponse response = co_await serve_guarded(handlers.serve, std::move(request));
    bool completed = false;
    if (response.stream) {
      completed = co_await write_streamed(stream, response, version, keep_alive);
    } else {
      completed = co_await write_whole(stream, response, version, keep_alive, limits.body_timeout);
    }
    if (!completed || !keep_alive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
}

}  // namespace korvane
