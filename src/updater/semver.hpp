#pragma once
// Release versions as semantic versions, compared by their precedence.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  std::string build;                     // ignored by precedence
};

// "MAJOR.MINOR.PATCH[-pre.release][+build]"; a leading "v" is accepted, as release tags carry one.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence: numbers first, then a pre-release ranks below its release, identifiers compared
// one by one (numeric ones as numbers and below alphanumeric ones, a shorter list below a longer
// one that it starts); build metadata does not count.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace korvane
