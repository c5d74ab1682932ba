#pragma once
// The o200k_base data generated at build time from the js-tiktoken package (tools/gen_o200k_tables.mjs).
#include <cstddef>
#include <cstdint>

namespace korvane::o200k {

// Token bytes of ranks 0..kRankCount-1 concatenated in rank order; kTokenLengths holds one length
// byte per rank, 0 for a rank without a token.
extern const std::size_t kRankCount;
extern const std::size_t kTokenBytesSize;
extern const char kTokenBytes[];
extern const char kTokenLengths[];

// The pre-split pattern the package ships, for checking the scanner against a regex engine.
extern const char kSplitPattern[];

// Unicode classes of the pre-split: the class of code point c is
// kClassStage2[(kClassStage1[c >> kClassBlockBits] << kClassBlockBits) | (c & block mask)].
enum CharClass : std::uint8_t {
  kUpperish = 1,   // Lu Lt Lm Lo M: may open a capitalised word
  kLowerish = 2,   // Ll Lm Lo M: may continue a word
  kLetter = 4,     // L
  kNumber = 8,     // N
  kSpace = 16,     // white space as the split's \s
  kLineBreak = 32, // CR or LF
};
inline constexpr std::size_t kClassBlockBits = 7;
extern const std::size_t kClassStage1Size;
extern const std::uint16_t kClassStage1[];
extern const std::size_t kClassStage2Size;
extern const char kClassStage2[];

}  // namespace korvane::o200k
