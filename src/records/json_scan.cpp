/*
 * Finds one member of a JSON object by its structure alone and then parses just that member.
 * find_top_level_member steps over each key and value with string_end and value_end, which return
 * the position after the token or npos, and it returns a view into the caller's text.
 * read_top_level_member checks the depth of that piece before parsing it.
 */
#include "records/json_scan.hpp"

#include "records/json_bytes.hpp"
#include "records/json_depth.hpp"
#include "records/json_fast_reader.hpp"

namespace korvane {
namespace {

constexpr auto npos = std::string_view::npos;

using json_bytes::is_space;

// Returns text.size() when only white space is left, so callers compare before they index.
std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// Just past the closing quote of the string that opens at `at`, or npos.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    // Skips the escaped character, so an escaped quote does not end the string.
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i + 1;
  }
  return npos;
}

// Just past the value that starts at `at`: a string, a container up to its matching bracket, or
// a bare token up to the next delimiter; npos when it does not end.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return npos;
  if (text[at] == '"') return string_end(text, at);
  if (text[at] == '{' || text[at] == '[') {
    std::size_t depth = 0;
    // Starts on the opening bracket itself, which brings the depth to 1. Both kinds of bracket
    // share one count, and brackets inside strings are jumped over.
    for (std::size_t i = at; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        i = string_end(text, i);
        if (i == npos) return npos;
        // string_end points past the quote and the loop adds one again.
        --i;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return npos;
  }
  std::size_t i = at;
  while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
  // An empty token, as when a comma follows the colon, is no value. The token's spelling is not
  // checked: 12x passes here and is refused when parsed.
  return i == at ? npos : i;
}

// `quoted` is a whole string token, quotes included.
bool key_matches(std::string_view quoted, std::string_view key) {
  const auto raw = quoted.substr(1, quoted.size() - 2);
  if (raw.find('\\') == npos) return raw == key;
  const Json decoded = read_json_or_discarded(quoted);
  return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
}

}  // namespace

std::optional<std::string_view> find_top_level_member(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  std::size_t at = skip_space(text, 0);
  if (at >= text.size() || text[at] != '{') return found;
  at = skip_space(text, at + 1);
  if (at < text.size() && text[at] == '}') return found;
  for (;;) {
    if (at >= text.size() || text[at] != '"') return found;
    const std::size_t key_end = string_end(text, at);
    if (key_end == npos) return found;
    const bool wanted = key_matches(text.substr(at, key_end - at), key);
    at = skip_space(text, key_end);
    if (at >= text.size() || text[at] != ':') return found;
    const std::size_t value_start = skip_space(text, at + 1);
    const std::size_t end = value_end(text, value_start);
    // A break keeps what was found before it: {"id":7,"x":[ still gives 7 for id.
    if (end == npos) return found;
    // No early return, because a later member with the same key must win.
    if (wanted) found = text.substr(value_start, end - value_start);
    at = skip_space(text, end);
    if (at >= text.size() || text[at] != ',') return found;
    at = skip_space(text, at + 1);
  }
}

std::optional<Json> read_top_level_member(std::string_view text, std::string_view key) {
  const auto member = find_top_level_member(text, key);
  // The limit applies to the member alone, so a shallow id can be read from a message that is too
  // deep as a whole. It comes before the parse because the library fallback there sets no limit.
  if (!member || nesting_exceeds(*member)) return std::nullopt;
  Json value = read_json_or_discarded(*member);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace korvane
