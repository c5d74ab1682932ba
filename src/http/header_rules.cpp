/*
 * Judges header fields byte by byte with fixed ASCII ranges, so no result depends on the locale;
 * the combined check tests the name before the value and reports only the first failure.
 */
#include "http/header_rules.hpp"


namespace korvane {
namespace {

bool is_token_byte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
  // The loop below would accept an empty name, so it is refused here.
  if (name.empty() || name.size() > 65535) return false;
  for (unsigned char c : name) {
    if (!is_token_byte(c)) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  // Unsigned matters: as a signed char, the UTF-8 byte 0xC3 would be -61, fall below 32 and be
  // refused. An empty value passes.
  for (unsigned char c : value) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

std::string lowercase_header_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::expected<void, std::string> check_header_field(std::string_view name, std::string_view value) {
  if (!is_valid_header_name(name)) {
    return std::unexpected("invalid header name " + std::string(name) + ": invalid HTTP header name");
  }
  if (!is_valid_header_value(value)) {
    // Names the field but leaves out the value, which may hold a credential.
    return std::unexpected("invalid value for header " + std::string(name) + ": failed to parse header value");
  }
  return {};
}

}  // namespace korvane
