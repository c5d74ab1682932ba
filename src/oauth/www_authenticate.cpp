#include "oauth/www_authenticate.hpp"

namespace korvane {

namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> challenge_param(std::string_view header, std::string_view name) {
  // A walk over tokens, "=", quoted strings and separators. A token directly followed by "=" is
  // a parameter name (a scheme word or a token68 is not), whatever challenge it belongs to.
  std::size_t i = 0;
  const std::size_t n = header.size();
  auto skip_space = [&] {
    while (i < n && (header[i] == ' ' || header[i] == '\t')) ++i;
  };
  while (i < n) {
    skip_space();
    if (i >= n) break;
    if (!is_token_char(header[i])) {
      ++i;  // "," and stray bytes
      continue;
    }
    const std::size_t start = i;
    while (i < n && is_token_char(header[i])) ++i;
    const auto word = header.substr(start, i - start);
    skip_space();
    if (i >= n || header[i] != '=') continue;  // a scheme word
    ++i;
    skip_space();
    // A token68 ends in "=" padding and is followed by a separator, not by a value.
    if (i >= n || header[i] == ',') continue;
    std::string value;
    if (header[i] == '"') {
      ++i;
      while (i < n && header[i] != '"') {
        if (header[i] == '\\' && i + 1 < n) ++i;
        value += header[i++];
      }
      if (i < n) ++i;
    } else {
      while (i < n && header[i] != ',' && header[i] != ' ' && header[i] != '\t') value += header[i++];
    }
    if (same_word(word, name)) return value;
  }
  return std::nullopt;
}

}  // namespace korvane
