#include "records/json_depth.hpp"

#include <cstring>

namespace korvane {
namespace {

const char* find_byte(const char* from, const char* to, char byte) {
  return static_cast<const char*>(std::memchr(from, byte, std::size_t(to - from)));
}

// Past the string whose opening quote is just before p: the first quote that no backslash
// escapes. Strings make up most of a message, so they are crossed with memchr rather than byte
// by byte; each byte is looked at a bounded number of times, however many escapes there are.
// None when the string does not end (the parser reports that).
const char* skip_string(const char* p, const char* end) {
  const char* quote = find_byte(p, end, '"');
  if (quote == nullptr) return nullptr;
  for (;;) {
    const char* backslash = find_byte(p, quote, '\\');
    if (backslash == nullptr) return quote + 1;
    if (end - backslash < 2) return nullptr;
    p = backslash + 2;  // the backslash and the character it escapes
    if (p > quote) {
      quote = find_byte(p, end, '"');
      if (quote == nullptr) return nullptr;
    }
  }
}

}  // namespace

bool nesting_exceeds(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char c = *p++;
    if (c == '"') {
      p = skip_string(p, end);
      if (p == nullptr) return false;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string too_deep_text(std::size_t max_depth) {
  return "JSON nested deeper than " + std::to_string(max_depth) + " levels";
}

}  // namespace korvane
