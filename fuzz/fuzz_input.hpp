#pragma once
// Reading a fuzzer's input and the checks the targets share. A failed check aborts, so that the
// fuzzer keeps the input that broke a promise as it keeps one that crashed.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Before and after the first `separator`; the whole text and nothing when there is none.
std::pair<std::string_view, std::string_view> split_once(std::string_view text, std::string_view separator);

// The text cut into consecutive pieces of 1 to `longest` bytes, their lengths drawn from the text
// itself, so that a reader fed piece by piece meets boundaries everywhere and an input always
// cuts the same way.
std::vector<std::string_view> pieces_of(std::string_view text, std::size_t longest = 64);

// Prints what broke and aborts.
[[noreturn]] void fail(std::string_view what);
inline void check(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

}  // namespace korvane::fuzz
