#include "oauth/callback_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "oauth/callback_pages.hpp"
#include "runtime/no_throw.hpp"
#include "runtime/timeout.hpp"

namespace korvane {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The request head: read until a blank line, the end of the stream or the cap; none when a read
// fails or times out.
asio::awaitable<std::optional<std::string>> read_request_head(tcp::socket& connection,
                                                              const CallbackListenerLimits& limits) {
  std::string head;
  std::string chunk(limits.read_size, '\0');
  while (head.size() < limits.head_cap) {
    auto read = connection.async_read_some(asio::buffer(chunk), kNoThrow);
    boost::system::error_code error;
    std::size_t count = 0;
    if (limits.read_timeout) {
      auto outcome = co_await with_timeout(std::move(read), *limits.read_timeout);
      if (!outcome) co_return std::nullopt;
      std::tie(error, count) = *outcome;
    } else {
      std::tie(error, count) = co_await std::move(read);
    }
    head.append(chunk, 0, count);
    if (error == asio::error::eof) break;
    if (error) co_return std::nullopt;
    // A blank line split across two reads is found as well: the whole buffer is searched.
    if (head.find("\r\n\r\n") != std::string::npos) break;
  }
  co_return head;
}

}  // namespace

asio::awaitable<void> write_callback_response(tcp::socket& connection, std::string_view status,
                                              std::string_view body) {
  const std::string response = callback_response_text(status, body);
  co_await asio::async_write(connection, asio::buffer(response), kNoThrow);
  boost::system::error_code ignored;
  connection.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<std::expected<CallbackResult, std::string>> serve_oauth_callback(tcp::acceptor listener,
                                                                                 std::string expected_state,
                                                                                 CallbackListenerLimits limits) {
  for (;;) {
    auto [accept_error, connection] = co_await listener.async_accept(kNoThrow);
    if (accept_error) co_return std::unexpected("loopback accept failed: " + accept_error.message());
    const auto head = co_await read_request_head(connection, limits);
    if (!head) continue;
    auto answer = answer_callback_request(*head, expected_state);
    if (answer.page) co_await write_callback_response(connection, answer.page->status, answer.page->body);
    boost::system::error_code ignored;
    connection.close(ignored);
    if (answer.outcome) co_return std::move(*answer.outcome);
  }
}

}  // namespace korvane
