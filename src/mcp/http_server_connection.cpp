/*
 * Runs a connection as one coroutine loop: read a request, turn it into the Beast-free form, await
 * the hook, write the answer, repeat. The socket and one read buffer carry over between requests,
 * while the parser is made anew. The write helpers report by a bool whether the response went out
 * whole, and the loop goes on only if it did and the request allows keep-alive. A streamed answer
 * is raced, piece by piece, against a watch on the client.
 */
#include "mcp/http_server_connection.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

namespace korvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// Awaited operations return their error code as the first tuple element instead of throwing; the
// structured bindings below rely on it.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The body is moved, not copied, so the parser's message has lost it afterwards. Fields that
// repeat are added one by one.
HttpServerRequest to_server_request(http::request<http::string_body>& message) {
  HttpServerRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.add(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body());
  return request;
}

// insert() appends, so fields that share a name all survive. The version goes first and keep_alive
// last, because keep_alive adjusts the Connection field to the version: for 11, false gives
// "close" and true needs no field.
template <class Message>
void copy_head(const HttpServerResponse& response, unsigned version, bool keep_alive, Message& message) {
  message.version(version);
  message.result(response.status);
  for (const auto& field : response.headers.fields()) message.insert(field.name, field.value);
  message.keep_alive(keep_alive);
}

asio::awaitable<bool> write_whole(tcp::socket& socket, HttpServerResponse& response, unsigned version,
                                  bool keep_alive) {
  http::response<http::string_body> message;
  copy_head(response, version, keep_alive, message);
  message.body() = std::move(response.body);
  message.prepare_payload();
  auto [error, written] = co_await http::async_write(socket, message, kNoThrow);
  co_return !error;
}

// Completes once the client has closed its side (or the socket failed). Bytes of a pipelined
// request are left in place for the next read, and the watch then waits until it is cancelled.
asio::awaitable<void> client_gone(tcp::socket& socket) {
  auto [wait_error] = co_await socket.async_wait(tcp::socket::wait_read, kNoThrow);
  if (wait_error) co_return;
  char probe = 0;
  boost::system::error_code peek_error;
  // Readable means either data or end of stream; peeking at one byte tells them apart without
  // consuming it.
  const std::size_t peeked = socket.receive(asio::buffer(&probe, 1), tcp::socket::message_peek, peek_error);
  if (peek_error || peeked == 0) co_return;
  // With unread bytes the socket stays readable, so waiting on it again would return at once. A
  // client that closes now is noticed by a failing write instead.
  asio::steady_timer forever(socket.get_executor(), asio::steady_timer::time_point::max());
  co_await forever.async_wait(kNoThrow);
}

// Streams the body as chunks until it ends or the client goes away. True when the response was
// completed and the connection may carry another request.
asio::awaitable<bool> write_streamed(tcp::socket& socket, HttpServerResponse& response, unsigned version,
                                     bool keep_alive) {
  using namespace asio::experimental::awaitable_operators;
  http::response<http::empty_body> head;
  copy_head(response, version, keep_alive, head);
  head.chunked(true);
  http::response_serializer<http::empty_body> serializer(head);
  auto [head_error, head_written] = co_await http::async_write_header(socket, serializer, kNoThrow);
  if (head_error) co_return false;
  auto stream = std::move(response.stream);
  for (;;) {
    // Both tasks are made anew for each piece. Whichever ends first cancels the other, so a
    // vanished client also cancels a pending next().
    auto piece = stream->next();
    auto gone = client_gone(socket);
    auto outcome = co_await (std::move(piece) || std::move(gone));
    if (outcome.index() == 1) co_return false;
    auto& chunk = std::get<0>(outcome);
    if (!chunk) break;
    if (chunk->empty()) continue;  // an empty chunk would end the body
    // A piece of 26 bytes goes out behind the size line "1a".
    auto [chunk_error, chunk_written] =
        co_await asio::async_write(socket, http::make_chunk(asio::buffer(*chunk)), kNoThrow);
    if (chunk_error) co_return false;
  }
  stream.reset();
  auto [last_error, last_written] = co_await asio::async_write(socket, http::make_chunk_last(), kNoThrow);
  co_return !last_error;
}

// Reads one request. A client that waits for leave to send its body (curl does for large ones)
// is told to go on; a body over the limit is answered 413 before the connection ends.
asio::awaitable<boost::system::error_code> read_request(tcp::socket& socket, beast::flat_buffer& buffer,
                                                        http::request_parser<http::string_body>& parser) {
  auto [error, head_count] = co_await http::async_read_header(socket, buffer, parser, kNoThrow);
  if (!error && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
    auto [continue_error, continue_written] = co_await http::async_write(socket, go_on, kNoThrow);
    if (continue_error) co_return continue_error;
  }
  if (!error) {
    auto [body_error, body_count] = co_await http::async_read(socket, buffer, parser, kNoThrow);
    error = body_error;
  }
  // Either read may report this: a declared length over the limit can fail with the head, before
  // the client is told to go on, while a chunked body fails once it has grown too large.
  if (error == http::error::body_limit) {
    auto refusal = make_text_response(413, "text/plain", "Payload Too Large");
    // The error is still returned, so the caller ends the loop whatever becomes of this write. 11
    // stands for HTTP/1.1.
    co_await write_whole(socket, refusal, 11, false);
  }
  co_return error;
}

}  // namespace

asio::awaitable<void> serve_http_connection(tcp::socket socket, HttpRequestHook hook, HttpConnectionLimits limits) {
  // Declared outside the loop because a read can take in bytes of the next request, which the next
  // parser must find here.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(limits.body_limit);
    auto reading = read_request(socket, buffer, parser);
    if (const auto read_error = co_await std::move(reading)) break;
    auto& message = parser.get();
    const unsigned version = message.version();
    const bool keep_alive = message.keep_alive();
    auto handling = hook(to_server_request(message));
    HttpServerResponse response = co_await std::move(handling);
    bool completed = false;
    if (response.stream) {
      completed = co_await write_streamed(socket, response, version, keep_alive);
    } else {
      completed = co_await write_whole(socket, response, version, keep_alive);
    }
    if (!completed || !keep_alive) break;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace korvane
