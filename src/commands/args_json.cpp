#include "commands/args_json.hpp"

#include <algorithm>
#include <iterator>

#include "records/json_fast_reader.hpp"
#include "records/json_read.hpp"
#include "records/json_text.hpp"

namespace korvane {
namespace {

// Unicode white space beyond ASCII, as UTF-8: NEL, no-break space, ogham space mark, the
// en quad to hair space run, line and paragraph separators, narrow no-break space, medium
// mathematical space, ideographic space.
constexpr std::string_view kWideWhiteSpace[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

bool only_white_space(std::string_view text) {
  while (!text.empty()) {
    if (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r')) {
      text.remove_prefix(1);
      continue;
    }
    const auto wide = std::ranges::find_if(kWideWhiteSpace, [&](std::string_view s) { return text.starts_with(s); });
    if (wide == std::end(kWideWhiteSpace)) return false;
    text.remove_prefix(wide->size());
  }
  return true;
}

// Where the value starts, counted the way the reader's messages count: lines and columns from 1.
std::string position_of_value(std::string_view text) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string invalid_json(const std::string& why) { return "invalid JSON: " + why; }

}  // namespace

std::expected<std::optional<Json>, std::string> read_args_json(std::string_view text) {
  if (!is_valid_utf8(text)) return std::unexpected(invalid_json("the text is not valid UTF-8"));
  if (only_white_space(text)) return std::optional<Json>{};
  auto parsed = parse_json_text(text);
  if (!parsed) return std::unexpected(invalid_json(parsed.error()));
  if (!parsed->is_object()) {
    return std::unexpected(invalid_json(invalid_type(*parsed, "a map") + " " + position_of_value(text)));
  }
  // Parsed again into a free value: a repeated key keeps its last value, as JSON readers do. The
  // first parse checked the text, so this one cannot fail; it still must not throw.
  Json free_value = read_json_or_discarded(text);
  if (free_value.is_discarded()) return std::unexpected(invalid_json("the text cannot be read"));
  return std::optional<Json>{std::move(free_value)};
}

}  // namespace korvane
