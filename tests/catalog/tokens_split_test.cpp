// The hand-written pre-split against PCRE2 running the encoding's own pattern.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/o200k_split.hpp"
#include "catalog/o200k_tables.hpp"
#include "catalog/token_corpus.hpp"

namespace korvane {
namespace {

using Pieces = std::vector<std::string>;

// Owns a compiled pattern and one match block that is reused for each match. The const methods
// still write into that block, so one object must not match on two threads at once.
class Pcre2Regex {
 public:
  explicit Pcre2Regex(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UTF makes the pattern work on code points instead of bytes, and PCRE2_UCP makes \s
    // follow Unicode properties; without it U+3000 would not count as white space.
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                              &error, &offset, nullptr));
    // Only for speed: the result is ignored because pcre2_match falls back to its interpreter when
    // there is no JIT code.
    if (code_) pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE);
    match_.reset(pcre2_match_data_create(4, nullptr));
  }
  bool ok() const { return code_ != nullptr; }

  // Every match from left to right, as a global match loop takes them.
  Pieces split(const std::string& text) const {
    Pieces pieces;
    // Checking the text once keeps the loop linear; PCRE2 would check the whole text per match.
    std::uint32_t options = 0;
    PCRE2_SIZE at = 0;
    while (at < text.size()) {
      const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at, options,
                                 match_.get(), nullptr);
      // Negative covers both no match and an error. Zero would still be a match, with more groups
      // than the match block can hold, and the first pair of offsets is all that is read.
      if (rc < 0) break;
      options = PCRE2_NO_UTF_CHECK;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match_.get());
      // Skipped text becomes a marked piece, so a gap shows up in the comparison. With at = 3 and
      // a match starting at 5, the two bytes between them are reported.
      if (ov[0] != at) pieces.push_back("<unmatched " + text.substr(at, ov[0] - at) + ">");
      pieces.push_back(text.substr(ov[0], ov[1] - ov[0]));
      at = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    return pieces;
  }

  // Anchoring both ends means a single-character class answers whether that one character belongs
  // to it.
  bool matches_whole(const std::string& text) const {
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                               PCRE2_ANCHORED | PCRE2_ENDANCHORED, match_.get(), nullptr);
    return rc >= 0;
  }

 private:
  struct FreeCode {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
  };
  struct FreeMatch {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
  };
  // Unique ownership makes the class movable but not copyable, which is enough for Pcre2Classes to
  // keep its regexes in a vector.
  std::unique_ptr<pcre2_code, FreeCode> code_;
  std::unique_ptr<pcre2_match_data, FreeMatch> match_;
};

Pieces our_split(const std::string& text) {
  Pieces pieces;
  o200k::for_each_piece(text, [&](const unsigned char* p, std::size_t n) {
    // Built from pointer and length, so a zero byte inside a piece is kept.
    pieces.emplace_back(reinterpret_cast<const char*>(p), n);
  });
  return pieces;
}

// Goes through UTF-8 because o200k::decode reports the class bits for encoded bytes.
std::uint8_t table_classes(char32_t cp) {
  std::string text;
  testing::append_utf8(text, cp);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  return o200k::decode(p, p + text.size()).classes;
}

// PCRE2 carries its own, older Unicode tables and its own idea of \s; the split is compared only
// on characters whose classes the two agree on, the classes themselves are checked against the
// reference tokenizer by the count comparison.
class Pcre2Classes {
 public:
  Pcre2Classes() {
    // One character can set several bits: U+4E2D is in \p{Lo}, so it matches the upperish,
    // lowerish and letter patterns, and a newline matches both space and line break.
    const std::pair<std::uint8_t, const char*> classes[] = {
        {o200k::kUpperish, "[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]"},
        {o200k::kLowerish, "[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]"},
        {o200k::kLetter, "\\p{L}"},
        {o200k::kNumber, "\\p{N}"},
        {o200k::kSpace, "\\s"},
        {o200k::kLineBreak, "[\\r\\n]"},
    };
    for (const auto& [bit, pattern] : classes) classes_.emplace_back(bit, Pcre2Regex(pattern));
  }

  bool agrees(char32_t cp) {
    // A new character costs one match per pattern, and texts repeat characters heavily, so each
    // verdict is kept.
    if (auto it = known_.find(cp); it != known_.end()) return it->second;
    std::string text;
    testing::append_utf8(text, cp);
    std::uint8_t bits = 0;
    for (const auto& [bit, regex] : classes_) {
      if (regex.matches_whole(text)) bits |= bit;
    }
    // Compares the whole bit set, so a difference in a single class is enough to exclude the
    // character.
    return known_[cp] = bits == table_classes(cp);
  }

 private:
  std::unordered_map<char32_t, bool> known_;
  std::vector<std::pair<std::uint8_t, Pcre2Regex>> classes_;
};

std::u32string code_points(const std::string& text) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const auto length = o200k::decode(p, end).length;
    // The mask strips the length marker from the lead byte. For E4 B8 AD the length is 3, the mask
    // 0x0F and the start value 4; the next bytes make it 0x138 and then 0x4E2D. A single byte is
    // taken whole, since a shift by 1 would lose bit 0x40 of an ASCII letter.
    char32_t cp = length == 1 ? p[0] : p[0] & (0x7F >> length);
    for (int i = 1; i < length; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    out += cp;
    p += length;
  }
  return out;
}

std::string shown(const std::string& text) {
  std::string out;
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

TEST(TokensSplit, AsciiFastPathAgreesWithTheGeneratedTable) {
  for (std::uint32_t c = 0; c < 128; ++c) {
    // Two-stage lookup: the high bits of the character select a block number, and that block's
    // entry for the low bits holds the classes.
    const std::size_t block = o200k::kClassStage1[c >> o200k::kClassBlockBits];
    const auto generated = static_cast<std::uint8_t>(
        o200k::kClassStage2[(block << o200k::kClassBlockBits) | (c & ((1u << o200k::kClassBlockBits) - 1))]);
    EXPECT_EQ(o200k::kAsciiClasses[c], generated) << "character " << c;
  }
}

TEST(TokensSplit, SplitsLikeTheEncodingsPatternOnAVariedCorpus) {
  const Pcre2Regex regex(o200k::kSplitPattern);
  ASSERT_TRUE(regex.ok());
  Pcre2Classes pcre2_classes;
  // The text without the characters whose classes PCRE2 sees otherwise.
  const auto agreed = [&](const std::string& text) {
    std::string kept;
    // Removing a character makes its neighbours adjacent, so the result may split differently from
    // the original; the comparison holds because both splitters receive this same filtered text.
    for (const char32_t cp : code_points(text)) {
      if (pcre2_classes.agrees(cp)) testing::append_utf8(kept, cp);
    }
    return kept;
  };

  std::vector<std::string> texts = testing::token_corpus();
  // Seeds other than the 7 and 11 used inside token_corpus, so these add new texts.
  for (auto& t : testing::split_edge_texts(1234, 20000)) texts.push_back(std::move(t));
  for (auto& t : testing::random_unicode_texts(99, 5000, [](char32_t) { return true; })) texts.push_back(std::move(t));
  std::string all;
  for (const auto& t : texts) all += t;
  texts.push_back(all);

  int compared = 0;
  for (const auto& original : texts) {
    const std::string text = agreed(original);
    const Pieces expected = regex.split(text);
    const Pieces actual = our_split(text);
    // Stops at the first difference, as later ones among thousands of texts would bury it.
    ASSERT_EQ(actual, expected) << "text: " << shown(text);
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(texts.size()));
}

TEST(TokensSplit, PiecesCoverTheTextIncludingBytesThatAreNotUtf8) {
  // FF and FE never occur in UTF-8, C3 lacks its second byte, ED A0 80 spells the surrogate U+D800
  // and F4 90 80 80 lies just past U+10FFFF; E2 82 AC is a valid euro sign among them. PCRE2 takes
  // no part here, since it rejects such text in UTF mode.
  const std::string text = "ab\xff\xfe cd\xc3 \xe2\x82\xac\xed\xa0\x80\xf4\x90\x80\x80 x";
  std::string joined;
  for (const auto& piece : our_split(text)) {
    // An empty piece would leave the joined text unchanged, so it needs its own check.
    EXPECT_FALSE(piece.empty());
    joined += piece;
  }
  // Equality shows that no byte was dropped, repeated, moved or replaced.
  EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace korvane
