/*
 * Splits fuzz input into views that point into the caller's text, and ends the process when a
 * check fails.
 */
#include "fuzz_input.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvane::fuzz {

std::pair<std::string_view, std::string_view> split_once(std::string_view text, std::string_view separator) {
  const auto at = text.find(separator);
  // "a" and "a|" split on "|" give the same result, so callers can't tell them apart.
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + separator.size())};
}

std::vector<std::string_view> pieces_of(std::string_view text, std::size_t longest) {
  // FNV-1a of the text seeds a xorshift: any change of the input may move every cut.
  std::uint64_t state = 14695981039346656037ull;
  for (const char c : text) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < text.size();) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // `longest` must not be zero, as it divides here. With 64, lengths run from 1 to 64, and
    // substr shortens the last piece to fit.
    const std::size_t length = 1 + state % longest;
    pieces.push_back(text.substr(at, length));
    at += length;
  }
  return pieces;
}

void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace korvane::fuzz
