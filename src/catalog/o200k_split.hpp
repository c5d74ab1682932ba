#pragma once
// The o200k_base pre-split: cuts a text into the pieces that the byte-pair encoder merges
// independently. Hand-written to split exactly as the encoding's regular expression does
// (contractions, letter and mark classes, digits in runs of one to three, the white-space rules),
// in one pass without backtracking.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/o200k_tables.hpp"

namespace korvane::o200k {

struct CodePoint {
  std::uint8_t classes;  // CharClass bits; 0 for punctuation, symbols and bytes that are not UTF-8
  std::uint8_t length;   // bytes taken, 1 for a byte that starts no valid UTF-8 sequence
};

CodePoint decode_slow(const unsigned char* p, const unsigned char* end);

constexpr std::array<std::uint8_t, 128> ascii_classes() {
  std::array<std::uint8_t, 128> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kUpperish | kLetter;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLowerish | kLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] = kNumber;
  for (int c : {'\t', '\v', '\f', ' '}) t[c] = kSpace;
  for (int c : {'\n', '\r'}) t[c] = kSpace | kLineBreak;
  return t;
}
inline constexpr std::array<std::uint8_t, 128> kAsciiClasses = ascii_classes();

inline CodePoint decode(const unsigned char* p, const unsigned char* end) {
  if (*p < 0x80) return {kAsciiClasses[*p], 1};
  return decode_slow(p, end);
}

// The end of the piece that starts at `begin`; requires begin < end.
const unsigned char* next_piece(const unsigned char* begin, const unsigned char* end);

// Calls on_piece(const unsigned char* begin, std::size_t length) for every piece in order.
template <class OnPiece>
void for_each_piece(std::string_view text, OnPiece&& on_piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const auto* piece_end = next_piece(p, end);
    on_piece(p, static_cast<std::size_t>(piece_end - p));
    p = piece_end;
  }
}

}  // namespace korvane::o200k
