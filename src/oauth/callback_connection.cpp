#include "oauth/callback_connection.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "oauth/callback_pages.hpp"
#include "runtime/no_throw.hpp"

namespace korvane {
namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

// The request head: read until a blank line, the end of the stream or the cap; none when a read
// fails, the stream's deadline included.
asio::awaitable<std::optional<std::string>> read_callback_head(beast::tcp_stream& stream,
                                                               const CallbackListenerLimits& limits) {
  std::string head;
  std::string chunk(limits.read_size, '\0');
  while (head.size() < limits.head_cap) {
    auto [error, count] = co_await stream.async_read_some(asio::buffer(chunk), kNoThrow);
    head.append(chunk, 0, count);
    if (error == asio::error::eof) break;
    if (error) co_return std::nullopt;
    // A blank line split across two reads is found as well: the whole buffer is searched.
    if (head.find("\r\n\r\n") != std::string::npos) break;
  }
  co_return head;
}

}  // namespace

asio::awaitable<void> write_callback_response(beast::tcp_stream& connection, std::string_view status,
                                              std::string_view body) {
  const std::string response = callback_response_text(status, body);
  co_await asio::async_write(connection, asio::buffer(response), kNoThrow);
  boost::system::error_code ignored;
  connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<std::optional<std::expected<CallbackResult, std::string>>> serve_callback_connection(
    tcp::socket socket, std::string_view expected_state, const CallbackListenerLimits& limits,
    const CallbackAdmission::Ticket& ticket) {
  beast::tcp_stream stream(std::move(socket));
  // Set once for the whole request, not per read: a client that sends a byte now and then must
  // not keep its connection (and its place) for longer than this.
  stream.expires_after(limits.read_timeout);
  const auto head = co_await read_callback_head(stream, limits);
  if (!head || !ticket.start_answering()) co_return std::nullopt;
  auto answer = answer_callback_request(*head, expected_state);
  if (answer.page) co_await write_callback_response(stream, answer.page->status, answer.page->body);
  boost::system::error_code ignored;
  stream.socket().close(ignored);
  co_return std::move(answer.outcome);
}

}  // namespace korvane
