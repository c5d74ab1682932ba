#pragma once
// Feeding outside bytes to Beast's HTTP/1.1 parser without its two gaps. It throws
// std::length_error for a field longer than its fields keep (their lengths are 16-bit), in the
// head and in the trailers alike, and once the head is done it bounds neither the chunk-size line
// (chunk extensions) nor the trailer section: a reader that adds bytes whenever the parser needs
// more would hold them all. Included by the readers' .cpp files only: it carries Beast.
#include <algorithm>
#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/system/error_code.hpp>

namespace korvane {

enum class HttpInputError {
  header_field_too_large = 1,
  trailer_field_too_large,
  trailer_section_too_large,
  chunk_extensions_too_large,
};

boost::system::error_code make_error_code(HttpInputError error);
bool is_http_input_error(const boost::system::error_code& error);

// parser.put(bytes): a throw becomes header_field_too_large or trailer_field_too_large (the
// parser is not to be used again), and a body step that still needs more with over
// `unconsumed_bound` bytes left unread becomes trailer_section_too_large or
// chunk_extensions_too_large. The bytes are parsed where they lie.
std::size_t guarded_put(boost::beast::http::basic_parser<true>& parser, boost::asio::const_buffer bytes,
                        std::size_t unconsumed_bound, boost::system::error_code& error);
std::size_t guarded_put(boost::beast::http::basic_parser<false>& parser, boost::asio::const_buffer bytes,
                        std::size_t unconsumed_bound, boost::system::error_code& error);

// How much one read may add to the `unconsumed` bytes the parser left when it needed more: never
// so much that they pass `bound` by more than a byte, so that the same bytes are taken or refused
// however the peer split them.
inline std::size_t read_room(std::size_t unconsumed, std::size_t bound, std::size_t piece) {
  if (unconsumed == 0 || unconsumed > bound) return piece;
  return std::min(piece, bound + 1 - unconsumed);
}

}  // namespace korvane

template <>
struct boost::system::is_error_code_enum<korvane::HttpInputError> : std::true_type {};
