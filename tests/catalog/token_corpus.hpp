#pragma once
// A varied, deterministic corpus for checking the token counts and the pre-split.
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::testing {

// Prose, source code, JSON schemas, CJK, emoji, combining marks, digit and white-space runs,
// spelled special tokens, long runs, and seeded random Unicode; every text is valid UTF-8.
std::vector<std::string> token_corpus();

// Seeded random texts mixing the characters the pre-split treats differently (cases, marks,
// apostrophes, digits of several scripts, white space of several kinds, symbols).
std::vector<std::string> split_edge_texts(std::uint32_t seed, int count);

// Seeded random texts of any Unicode scalar values (no surrogates) that `keep` accepts.
template <class Keep>
std::vector<std::string> random_unicode_texts(std::uint32_t seed, int count, Keep keep);

void append_utf8(std::string& out, char32_t cp);
std::vector<char32_t> random_code_points(std::uint32_t seed, int count);

template <class Keep>
std::vector<std::string> random_unicode_texts(std::uint32_t seed, int count, Keep keep) {
  std::vector<std::string> texts;
  const std::vector<char32_t> points = random_code_points(seed, count * 40);
  for (int t = 0; t < count; ++t) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
      const char32_t cp = points[static_cast<std::size_t>(t) * 40 + static_cast<std::size_t>(i)];
      if (keep(cp)) append_utf8(text, cp);
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace korvane::testing
