/*
 * Checks how version texts are parsed and ordered. Each pair is compared in both directions
 * through a helper that reduces the ordering to -1, 0 or 1, so an asymmetric comparison fails too.
 */
#include <gtest/gtest.h>

#include "updater/semver.hpp"

namespace korvane {
namespace {

int order_of(const char* a, const char* b) {
  auto left = parse_semantic_version(a);
  auto right = parse_semantic_version(b);
  EXPECT_TRUE(left && right) << a << " " << b;
  // EXPECT_TRUE does not end the function, so this keeps a failed parse from being dereferenced;
  // 99 matches no expected order in either direction.
  if (!left || !right) return 99;
  auto order = compare_precedence(*left, *right);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

TEST(SemanticVersion, PrecedenceFollowsTheRules) {
  // Numeric parts compare as numbers, so 1.0.10 is above 1.0.9 and beta.2 below beta.11, where
  // text order would say the opposite. A leading v and anything after a plus sign do not affect
  // the order.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"1.0.2", "1.0.2", 0},
      {"1.0.3", "1.0.2", 1},
      {"1.0.10", "1.0.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.1.0", "1.0.99", 1},
      {"v1.0.3", "1.0.3", 0},
      {"1.0.3-beta.1", "1.0.2", 1},
      {"1.0.3-beta.1", "1.0.3", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0+build.7", "1.0.0+build.8", 0},
      {"1.0.0-rc.1+x", "1.0.0-rc.1", 0},
  };
  for (const auto& [a, b, expected] : cases) {
    EXPECT_EQ(order_of(a, b), expected) << a << " vs " << b;
    EXPECT_EQ(order_of(b, a), -expected) << b << " vs " << a;
  }
}

TEST(SemanticVersion, RefusesWhatIsNotOne) {
  // The last text has twenty digits in its first part, more than 64 bits hold, and is refused
  // instead of wrapping to a smaller number.
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+",
                           "a.b.c", "1.0.0 ", "-1.0.0", "1.0.x", "99999999999999999999.0.0"}) {
    auto parsed = parse_semantic_version(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "not a semantic version: \"" + std::string(text) + "\"");
  }
}

}  // namespace
}  // namespace korvane
