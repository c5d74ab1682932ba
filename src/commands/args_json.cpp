#include "commands/args_json.hpp"

#include "records/json_read.hpp"
#include "records/json_text.hpp"

namespace korvane {
namespace {

// The code point starting at `at` of valid UTF-8 text, and its length in bytes.
char32_t decode_code_point(std::string_view text, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool only_white_space(std::string_view text) {
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    if (!is_white_space(decode_code_point(text, at, length))) return false;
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
  // Parsed again into a free value: a repeated key keeps its last value, as JSON readers do.
  return std::optional<Json>{Json::parse(text)};
}

}  // namespace korvane
