/*
 * Parses version texts into numbers, pre-release identifiers and build text, and orders two parsed
 * versions. Parsing peels the text from the right: build part first, then pre-release, then the
 * three numbers. The comparison relies on what parsing has enforced, above all that numeric
 * identifiers carry no leading zeros, so a SemanticVersion filled in by hand must keep the same
 * rule.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace korvane {
namespace {

// False for an empty text, which is how a gap such as the one in "1..2" gets rejected.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part, so
// callers can refuse them. The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// A numeric part without leading zeros.
bool parse_number(std::string_view text, std::uint64_t& out) {
  // "0" passes and "01" does not. A value too large for 64 bits makes from_chars report an error,
  // so it is refused instead of wrapping.
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Digits are never converted, so a numeric identifier may be of any length without overflow. "9"
// against "10" is decided by length, 1 below 2, where plain text order would put "10" first.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a), b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros, so length decides
    return a <=> b;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  // Copied before the prefix and suffixes are cut from `text`, so the error quotes the whole
  // input.
  const std::string original(text);
  auto invalid = [&] { return std::unexpected("not a semantic version: \"" + original + "\""); };
  if (text.starts_with('v')) text.remove_prefix(1);
  SemanticVersion version;
  // The build part goes first because it may hold dashes: in "1.0.0+a-b" the dash must not start a
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    for (auto part : split_dots(build))
      if (!identifier_chars(part)) return invalid();
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifier, so "1.0.0-rc-1" has the
  // single identifier "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split_dots(text.substr(dash + 1))) {
      // Leading zeros are refused here but not in the build part: "1.0.0-01" fails and "1.0.0+01"
      // parses.
      if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) return invalid();
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto numbers = split_dots(text);
  if (numbers.size() != 3 || !parse_number(numbers[0], version.major) || !parse_number(numbers[1], version.minor) ||
      !parse_number(numbers[2], version.patch))
    return invalid();
  return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
    return order;
  const bool a_release = a.pre_release.empty(), b_release = b.pre_release.empty();
  if (a_release || b_release) {
    if (a_release == b_release) return std::strong_ordering::equal;
    return a_release ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const auto common = std::min(a.pre_release.size(), b.pre_release.size());
  // The first differing identifier decides: rc.2 against rc.10 ties on "rc", then 2 ranks below
  // 10. If the shared ones tie, the counts decide, so "rc" ranks below "rc.1".
  for (std::size_t i = 0; i < common; ++i)
    if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace korvane
