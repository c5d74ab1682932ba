#include "records/json_surrogates.hpp"

namespace korvane {
namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";
constexpr std::size_t kEscapeLength = kReplacementEscape.size();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape at `at`, or -1 when none is there.
long escaped_unit(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < kEscapeLength || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + kEscapeLength; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A quick look before the closer one: `\u` followed by d or D and 8 to f, which every surrogate
// escape starts with. Most texts have none, and then nothing more is done.
bool may_hold_surrogate_escape(std::string_view text) {
  for (auto at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
    if (text.size() - at < 4 || (text[at + 2] | 0x20) != 'd') continue;
    const int second = hex_value(text[at + 3]);
    if (second >= 8) return true;
  }
  return false;
}

}  // namespace

std::string_view without_lone_surrogates(std::string_view text, std::string& storage) {
  if (!may_hold_surrogate_escape(text)) return text;
  bool mended = false;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      in_string = !in_string;
      continue;
    }
    if (!in_string || c != '\\') continue;
    const long unit = escaped_unit(text, at);
    if (unit < 0) {
      ++at;  // another escape: the character it escapes, a quote or a backslash say, is passed
      continue;
    }
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, at + kEscapeLength))) {
      at += 2 * kEscapeLength - 1;  // a whole pair stays as it is
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!mended) storage.assign(text);
      mended = true;
      storage.replace(at, kEscapeLength, kReplacementEscape);
    }
    at += kEscapeLength - 1;
  }
  return mended ? std::string_view(storage) : text;
}

}  // namespace korvane
