/*
 * Turns server names into slugs in one pass over their UTF-8 bytes, then makes a list of slugs
 * unique. The slug from slugify_server_name depends on the name alone, but the suffix from
 * assign_unique_slugs depends on the names before it, so reordering a list can change which server
 * gets which slug.
 */
#include "proxy/slug.hpp"

#include <array>
#include <cstdint>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace korvane {
namespace {

bool is_letter_or_digit(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(c);
  // Other numbers count as well, so U+00BD (one half) stays in a slug.
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// The full lower-case mapping of the character on its own, so no context rule applies
// (a capital sigma always becomes U+03C3; U+0130 becomes "i" and U+0307).
void append_lower(std::string& out, UChar32 c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    return;
  }
  // Two units, because a character from U+10000 up takes a surrogate pair.
  std::array<UChar, 2> source{};
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source.data(), source_length, c);
  std::array<UChar, 16> lower{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t lower_length =
      u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), source.data(), source_length, "", &status);
  // Each of the 16 UTF-16 units needs at most 3 UTF-8 bytes, 48 in all, so the buffer cannot
  // overflow.
  std::array<char, 64> utf8{};
  int32_t utf8_length = 0;
  if (U_SUCCESS(status)) {
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8_length, lower.data(), lower_length, &status);
  }
  if (U_FAILURE(status)) {
    // No mapping longer than a few characters exists; keep the character itself.
    utf8_length = 0;
    U8_APPEND_UNSAFE(utf8.data(), utf8_length, c);
  }
  out.append(utf8.data(), static_cast<std::size_t>(utf8_length));
}

}  // namespace

std::string slugify_server_name(std::string_view name) {
  std::string slug;
  bool pending_separator = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);  // an ill-formed sequence gives a negative value: not a letter
    if (c < 0 || !is_letter_or_digit(c)) {
      pending_separator = true;
      continue;
    }
    // The "-" is written only once a further letter or digit arrives, so leading and trailing runs
    // leave none: " My (Big) Server!" gives "my-big-server".
    if (pending_separator && !slug.empty()) slug.push_back('-');
    append_lower(slug, c);
    pending_separator = false;
  }
  if (slug.empty()) slug = "server";
  return slug;
}

std::vector<std::string> assign_unique_slugs(const std::vector<std::string>& names) {
  std::unordered_set<std::string> used;
  std::vector<std::string> slugs;
  slugs.reserve(names.size());
  for (const auto& name : names) {
    const std::string base = slugify_server_name(name);
    std::string candidate = base;
    // Candidates are checked against the slugs handed out, not just the bases: "a", "a", "a-2"
    // give "a", "a-2", "a-2-2".
    for (std::uint64_t suffix = 2; used.contains(candidate); ++suffix) candidate = base + "-" + std::to_string(suffix);
    used.insert(candidate);
    slugs.push_back(std::move(candidate));
  }
  return slugs;
}

}  // namespace korvane
