#include "catalog/next_cursor_text.hpp"

#include <algorithm>
#include <functional>

namespace korvane {
namespace {

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

}  // namespace

std::optional<std::string> guess_next_cursor(std::string_view text) {
  constexpr std::string_view kKey = "\"nextCursor\"";
  // The cursor follows the page's items, so the last mention is the one to try; a quote inside
  // a JSON string is escaped, so the key's text with its quotes is a member name.
  // Searched from the end with a skipping search: a page of ten thousand tools is 9 MB that
  // the plain search, comparing at every position, takes milliseconds of the reader for.
  static constexpr std::string_view kReversedKey = "\"rosruCtxen\"";
  const auto found = std::search(text.rbegin(), text.rend(),
                                 std::boyer_moore_horspool_searcher(kReversedKey.begin(), kReversedKey.end()));
  if (found == text.rend()) return std::nullopt;
  const std::size_t key = text.size() - std::size_t(found - text.rbegin()) - kKey.size();
  std::size_t at = skip_blanks(text, key + kKey.size());
  if (at >= text.size() || text[at] != ':') return std::nullopt;
  at = skip_blanks(text, at + 1);
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const std::size_t end = text.find_first_of("\"\\", at + 1);
  if (end == std::string_view::npos || text[end] != '"') return std::nullopt;  // escapes: leave it to the parse
  return std::string(text.substr(at + 1, end - at - 1));
}

}  // namespace korvane
