/*
 * Checks the size rule for an update package, which weighs the announced length, the bytes arrived
 * so far and the build's limit, and the limit an updater takes by default.
 */
#include <gtest/gtest.h>

#include "updater/package_size.hpp"
#include "updater/updater.hpp"

namespace korvane {
namespace {

TEST(PackageSize, RefusesWhatIsOverTheLimitOrOverTheAnnouncedLength) {
  struct Case {
    std::optional<std::uint64_t> announced;
    std::uint64_t arrived;
    std::uint64_t limit;
    std::optional<std::string> refusal;
  };
  // Both bounds are inclusive. An announcement of 101 against a limit of 100 is refused with
  // nothing arrived yet, while without an announcement the limit acts only on the 101st byte. An
  // announced 0 is a real length, unlike no announcement, so a single byte already exceeds it.
  const Case cases[] = {
      {std::nullopt, 0, 100, std::nullopt},
      {std::nullopt, 100, 100, std::nullopt},
      {std::nullopt, 101, 100, "the update package is too large: more bytes arrived than the 100 this build accepts"},
      {100, 0, 100, std::nullopt},
      {100, 100, 100, std::nullopt},
      {101, 0, 100, "the update package is too large: it announces 101 bytes and this build accepts at most 100"},
      {50, 50, 100, std::nullopt},
      {50, 51, 100, "the update download was longer than announced: more than 50 bytes arrived"},
      {0, 1, 100, "the update download was longer than announced: more than 0 bytes arrived"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(package_size_refusal(c.announced, c.arrived, c.limit), c.refusal)
        << "announced " << (c.announced ? std::to_string(*c.announced) : "none") << ", arrived " << c.arrived
        << ", limit " << c.limit;
  }
}

TEST(PackageSize, AnUpdaterTakesTheBuildLimitUnlessToldAnother) {
  EXPECT_GT(build_package_limit(), 0u);
  EXPECT_EQ(UpdaterOptions{}.max_package_bytes, build_package_limit());
}

}  // namespace
}  // namespace korvane
