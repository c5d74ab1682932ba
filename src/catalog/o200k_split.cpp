#include "catalog/o200k_split.hpp"

#include "catalog/o200k_tables.hpp"

namespace korvane::o200k {
namespace {

constexpr std::uint8_t kWordish = kUpperish | kLowerish;
// A character that may precede a word as its one-character prefix.
constexpr bool may_prefix(std::uint8_t c) { return (c & (kLetter | kNumber | kLineBreak)) == 0; }
// A character of a punctuation run: neither white space, letter nor number (marks included).
constexpr bool is_other(std::uint8_t c) { return (c & (kSpace | kLetter | kNumber)) == 0; }


std::uint8_t class_of(std::uint32_t cp) {
  const std::size_t block = kClassStage1[cp >> kClassBlockBits];
  return static_cast<std::uint8_t>(kClassStage2[(block << kClassBlockBits) | (cp & ((1u << kClassBlockBits) - 1))]);
}

using Ptr = const unsigned char*;

Ptr skip_while(Ptr p, Ptr end, std::uint8_t mask) {
  while (p < end) {
    const CodePoint c = decode(p, end);
    if ((c.classes & mask) == 0) break;
    p += c.length;
  }
  return p;
}

// [Upperish]*[Lowerish]+ from s, as a backtracking engine would take it: the longest run of
// upperish characters, then lowerish ones; when none follows, the run gives back characters
// until its last one that is also lowerish. nullptr when there is no such match.
Ptr lower_word(Ptr s, Ptr end) {
  Ptr last_lowerish_end = nullptr;
  Ptr q = s;
  while (q < end) {
    const CodePoint c = decode(q, end);
    if ((c.classes & kUpperish) == 0) {
      if (c.classes & kLowerish) return skip_while(q + c.length, end, kLowerish);
      break;
    }
    q += c.length;
    if (c.classes & kLowerish) last_lowerish_end = q;
  }
  return last_lowerish_end;
}

// [Upperish]+[Lowerish]* from s; nullptr when s does not start with an upperish character.
Ptr upper_word(Ptr s, Ptr end) {
  if (s >= end || (decode(s, end).classes & kUpperish) == 0) return nullptr;
  return skip_while(skip_while(s, end, kUpperish), end, kLowerish);
}

// The optional 's 't 're 've 'm 'll 'd (either case) after a word.
Ptr contraction(Ptr q, Ptr end) {
  if (end - q < 2 || q[0] != '\'') return q;
  const unsigned char a = q[1] | 0x20;
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return q + 2;
  if (end - q < 3) return q;
  const unsigned char b = q[2] | 0x20;
  if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return q + 3;
  return q;
}

Ptr word(Ptr p, Ptr end, CodePoint first) {
  const bool prefixed = may_prefix(first.classes);
  const bool wordish = (first.classes & kWordish) != 0;
  if (!prefixed && !wordish) return nullptr;
  Ptr r = nullptr;
  if (prefixed) r = lower_word(p + first.length, end);
  if (!r && wordish) r = lower_word(p, end);
  if (!r && prefixed) r = upper_word(p + first.length, end);
  if (!r && wordish) r = upper_word(p, end);
  return r ? contraction(r, end) : nullptr;
}

Ptr digits(Ptr p, Ptr end, CodePoint first) {
  Ptr q = p + first.length;
  for (int i = 1; i < 3 && q < end; ++i) {
    const CodePoint c = decode(q, end);
    if ((c.classes & kNumber) == 0) break;
    q += c.length;
  }
  return q;
}

// " ?[^\s\p{L}\p{N}]+[\r\n/]*"
Ptr punctuation(Ptr p, Ptr end, CodePoint first) {
  Ptr q;
  if (*p == ' ' && end - p > 1 && is_other(decode(p + 1, end).classes)) {
    q = p + 1;
  } else if (is_other(first.classes)) {
    q = p;
  } else {
    return nullptr;
  }
  while (q < end) {
    const CodePoint c = decode(q, end);
    if (!is_other(c.classes)) break;
    q += c.length;
  }
  while (q < end && (*q == '\r' || *q == '\n' || *q == '/')) ++q;
  return q;
}

// "\s*[\r\n]+|\s+(?!\S)|\s+": up to the last line break of the run; else the whole run at the
// end of the text; else the run without its last character, which then leads the next piece.
Ptr spaces(Ptr p, Ptr end) {
  Ptr last_break_end = nullptr;
  Ptr last_start = p;
  Ptr q = p;
  while (q < end) {
    const CodePoint c = decode(q, end);
    if ((c.classes & kSpace) == 0) break;
    last_start = q;
    q += c.length;
    if (c.classes & kLineBreak) last_break_end = q;
  }
  if (last_break_end) return last_break_end;
  if (q == end || last_start == p) return q;
  return last_start;
}

}  // namespace


CodePoint decode_slow(const unsigned char* p, const unsigned char* end) {
  constexpr CodePoint kInvalid{0, 1};
  const unsigned char b0 = p[0];
  std::size_t length;
  std::uint32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07;
  } else {
    return kInvalid;
  }
  if (static_cast<std::size_t>(end - p) < length) return kInvalid;
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return kInvalid;
  }
  return {class_of(cp), static_cast<std::uint8_t>(length)};
}

const unsigned char* next_piece(const unsigned char* p, const unsigned char* end) {
  const CodePoint first = decode(p, end);
  if (Ptr r = word(p, end, first)) return r;
  if (first.classes & kNumber) return digits(p, end, first);
  if (Ptr r = punctuation(p, end, first)) return r;
  if (first.classes & kSpace) return spaces(p, end);
  return p + first.length;  // unreachable: every character opens one of the alternatives above
}

}  // namespace korvane::o200k
