#include "http_server/http_request_head.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "http/parser_guard.hpp"
#include "runtime/no_throw.hpp"

namespace korvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::size_t kReadPiece = 16 * 1024;

std::string_view buffered(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

// Whether a field's value ends in a blank, which HTTP reading drops.
bool has_value_with_trailing_blank(std::string_view head) {
  return head.find(" \r\n") != std::string_view::npos || head.find("\t\r\n") != std::string_view::npos;
}

// Parses the buffered body bytes: true once the body is complete or `error` says why it cannot
// be; false when it needs more. What the parser leaves (a chunk-size line, trailers) stays.
bool parse_buffered(http::request_parser<http::string_body>& parser, beast::flat_buffer& buffer,
                    boost::system::error_code& error) {
  error = {};
  if (buffer.size() > 0) buffer.consume(guarded_put(parser, buffer.data(), kRequestHeadLimit, error));
  if (parser.is_done()) {
    error = {};
    return true;
  }
  if (error == http::error::need_more) error = {};
  return static_cast<bool>(error);
}

}  // namespace

HttpHeaders headers_as_sent(std::string_view head) {
  HttpHeaders fields;
  fields.reserve(kTypicalHeaderFields);
  std::size_t line_start = head.find("\r\n");
  while (line_start != std::string_view::npos) {
    line_start += 2;
    const std::size_t line_end = head.find("\r\n", line_start);
    const std::string_view line = head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                             : line_end - line_start);
    line_start = line_end;
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    std::size_t value_start = colon + 1;
    while (value_start < line.size() && (line[value_start] == ' ' || line[value_start] == '\t')) ++value_start;
    fields.add(std::string(line.substr(0, colon)), std::string(line.substr(value_start)));
  }
  return fields;
}

asio::awaitable<HeadOutcome> read_request_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                               http::request_parser<http::string_body>& parser, HttpHeaders& as_sent,
                                               const HttpConnectionLimits& limits, bool first_request,
                                               ConnectionActivity& activity) {
  bool head_clock_started = first_request || buffer.size() > 0;
  stream.expires_after(head_clock_started ? limits.head_timeout : limits.idle_timeout);
  if (buffer.size() > 0) {
    activity.busy();
  } else {
    activity.idle();
  }
  std::size_t head_size = 0;
  std::size_t scanned = 0;
  for (;;) {
    const std::string_view view = buffered(buffer);
    const std::size_t end = view.find(kHeadEnd, scanned);
    if (end != std::string_view::npos) {
      head_size = end + kHeadEnd.size();
      break;
    }
    if (view.size() > kRequestHeadLimit) co_return HeadOutcome::TooLarge;
    scanned = view.size() < kHeadEnd.size() ? 0 : view.size() - kHeadEnd.size() + 1;
    auto [error, count] = co_await stream.async_read_some(buffer.prepare(kReadPiece), kNoThrow);
    if (error) co_return HeadOutcome::Failed;
    buffer.commit(count);
    activity.busy();
    if (!head_clock_started) {
      head_clock_started = true;
      stream.expires_after(limits.head_timeout);
    }
  }
  if (head_size > kRequestHeadLimit) co_return HeadOutcome::TooLarge;
  const std::string_view head = buffered(buffer).substr(0, head_size);
  boost::system::error_code parse_error;
  const std::size_t used = guarded_put(parser, asio::buffer(head.data(), head.size()), kRequestHeadLimit, parse_error);
  if (parse_error == HttpInputError::header_field_too_large) co_return HeadOutcome::TooLarge;
  if (parse_error || !parser.is_header_done()) co_return HeadOutcome::Failed;
  // Only a value with a trailing blank reads otherwise than it was sent; without one, the fields
  // as read stand for the fields as sent (see HttpServerRequest::fields_as_sent).
  as_sent = has_value_with_trailing_blank(head) ? headers_as_sent(head) : HttpHeaders();
  buffer.consume(used);
  co_return HeadOutcome::Read;
}

asio::awaitable<boost::system::error_code> read_request_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                             http::request_parser<http::string_body>& parser,
                                                             const HttpConnectionLimits& limits) {
  if (parser.is_done()) co_return boost::system::error_code{};
  stream.expires_after(limits.body_timeout);
  if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
    auto [continue_error, continue_written] = co_await http::async_write(stream, go_on, kNoThrow);
    if (continue_error) co_return continue_error;
  }
  // Our own loop rather than Beast's read, whose parser throws inside its completion (past our
  // task) and lets a chunk-size line or the trailers grow without bound. A body that came with
  // the head is parsed without a read: Beast's read would report it a turn of the event loop
  // later.
  parser.eager(true);
  boost::system::error_code error;
  if (parse_buffered(parser, buffer, error)) co_return error;
  do {
    const std::size_t room = read_room(buffer.size(), kRequestHeadLimit, kReadPiece);
    auto [read_error, count] = co_await stream.async_read_some(buffer.prepare(room), kNoThrow);
    if (read_error) {
      error = read_error;
      break;
    }
    buffer.commit(count);
  } while (!parse_buffered(parser, buffer, error));
  co_return error;
}

std::string streamed_response_head(const HttpServerResponse& response, unsigned version, bool keep_alive, bool chunked) {
  std::string head = version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head += std::to_string(response.status);
  head += ' ';
  head += std::string_view(http::obsolete_reason(static_cast<http::status>(response.status)));
  head += "\r\n";
  for (const auto& field : response.headers.fields()) {
    head += field.name;
    head += ": ";
    head += field.value;
    head += "\r\n";
  }
  if (chunked) head += "Transfer-Encoding: chunked\r\n";
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

}  // namespace korvane
