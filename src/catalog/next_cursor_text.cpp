#include "catalog/next_cursor_text.hpp"

#include <algorithm>
#include <functional>

namespace korvane {
namespace {

constexpr std::string_view kKey = "\"nextCursor\"";
constexpr std::size_t kSearchedEnd = 64 * 1024;

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// Where the last mention of the key starts, searched from the end with a skipping search.
std::size_t find_last_key(std::string_view text) {
  static constexpr std::string_view kReversedKey = "\"rosruCtxen\"";
  const auto found = std::search(text.rbegin(), text.rend(),
                                 std::boyer_moore_horspool_searcher(kReversedKey.begin(), kReversedKey.end()));
  if (found == text.rend()) return std::string_view::npos;
  return text.size() - std::size_t(found - text.rbegin()) - kKey.size();
}

// The cursor follows the page's items, so the last mention is the one to try; a quote inside a
// JSON string is escaped, so the key's text with its quotes is a member name. Of a large page
// only the ends are searched, on the reader's thread: servers write the cursor after the items,
// or before them when they sort members by name, and a page of ten thousand tools is 9 MB that
// even a skipping search takes milliseconds for. A cursor elsewhere is found by the parse.
std::size_t find_cursor_key(std::string_view text) {
  if (text.size() <= 2 * kSearchedEnd) return find_last_key(text);
  const std::size_t tail = text.size() - kSearchedEnd;
  if (const std::size_t key = find_last_key(text.substr(tail)); key != std::string_view::npos) return tail + key;
  return text.substr(0, kSearchedEnd).find(kKey);
}

}  // namespace

std::optional<std::string> guess_next_cursor(std::string_view text) {
  const std::size_t key = find_cursor_key(text);
  if (key == std::string_view::npos) return std::nullopt;
  std::size_t at = skip_blanks(text, key + kKey.size());
  if (at >= text.size() || text[at] != ':') return std::nullopt;
  at = skip_blanks(text, at + 1);
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const std::size_t end = text.find_first_of("\"\\", at + 1);
  if (end == std::string_view::npos || text[end] != '"') return std::nullopt;  // escapes: leave it to the parse
  return std::string(text.substr(at + 1, end - at - 1));
}

}  // namespace korvane
