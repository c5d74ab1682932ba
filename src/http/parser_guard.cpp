/*
 * Both overloads of guarded_put share one template that runs the parser and turns a length_error,
 * or too many unread bytes after the head, into an error code of this file's own category. Callers
 * get the count of consumed bytes and must drop those before the next call, since the parser
 * expects the rest again with more behind it.
 */
#include "http/parser_guard.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/beast/http/error.hpp>

namespace korvane {

namespace http = boost::beast::http;

namespace {

class HttpInputCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "http input"; }
  std::string message(int value) const override {
    switch (static_cast<HttpInputError>(value)) {
      case HttpInputError::header_field_too_large: return "header field too large";
      case HttpInputError::trailer_field_too_large: return "trailer field too large";
      case HttpInputError::trailer_section_too_large: return "trailer section too large";
      case HttpInputError::chunk_extensions_too_large: return "chunk extensions too large";
    }
    // Reached for a value outside the enum, such as 0.
    return "unreadable HTTP input";
  }
};

const HttpInputCategory& input_category() {
  // Categories of this kind compare by address, so is_http_input_error relies on there being just
  // this one instance.
  static const HttpInputCategory category;
  return category;
}

// Only a chunked body leaves bytes unconsumed while it needs more: they begin at a chunk-size
// line (after the line end that closed the previous chunk's data). Once that line is complete it
// was the last chunk's, and what has not ended is the trailer section.
HttpInputError unbounded_part(boost::asio::const_buffer left) {
  std::string_view bytes(static_cast<const char*>(left.data()), left.size());
  // For example, "\r\n5;name" is cut to "5;name", which has no line end and counts as chunk
  // extensions; "0\r\nX: y" has one and counts as trailers.
  if (bytes.starts_with("\r\n")) bytes.remove_prefix(2);
  return bytes.find("\r\n") == std::string_view::npos ? HttpInputError::chunk_extensions_too_large
                                                       : HttpInputError::trailer_section_too_large;
}

template <bool isRequest>
std::size_t put_guarded(http::basic_parser<isRequest>& parser, boost::asio::const_buffer bytes,
                        std::size_t unconsumed_bound, boost::system::error_code& error) {
  std::size_t used = 0;
  try {
    used = parser.put(bytes, error);
  } catch (const std::length_error&) {
    // The parser's own progress tells the head from the trailers. Returning 0 leaves the input
    // unconsumed, as the throw gave no count.
    error = parser.is_header_done() ? HttpInputError::trailer_field_too_large : HttpInputError::header_field_too_large;
    return 0;
  }
  // The bound applies only when the parser asks for more: exactly the bound may stay unread, one
  // byte over is refused. Before the head is done, the parser's own header limit governs.
  if (error == http::error::need_more && parser.is_header_done() && bytes.size() - used > unconsumed_bound) {
    error = unbounded_part(bytes + used);
  }
  return used;
}

}  // namespace

boost::system::error_code make_error_code(HttpInputError error) {
  return {static_cast<int>(error), input_category()};
}

bool is_http_input_error(const boost::system::error_code& error) { return error.category() == input_category(); }

std::size_t guarded_put(http::basic_parser<true>& parser, boost::asio::const_buffer bytes,
                        std::size_t unconsumed_bound, boost::system::error_code& error) {
  return put_guarded(parser, bytes, unconsumed_bound, error);
}

std::size_t guarded_put(http::basic_parser<false>& parser, boost::asio::const_buffer bytes,
                        std::size_t unconsumed_bound, boost::system::error_code& error) {
  return put_guarded(parser, bytes, unconsumed_bound, error);
}

}  // namespace korvane
