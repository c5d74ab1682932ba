/*
 * Checks the rule that decides whether one stretch of a download brought enough bytes, and the
 * default rate an updater starts with. The rule is tested as a plain function of rate and byte
 * count, so no server or waiting is involved.
 */
#include <gtest/gtest.h>

#include <limits>

#include "updater/download_pace.hpp"
#include "updater/updater.hpp"

namespace korvane {
namespace {

using std::chrono::milliseconds;

TEST(DownloadPace, AStretchThatBringsLessThanTheMinimumIsRefusedWithItsFigures) {
  // The largest rate makes the product with 30000 ms wrap in 64 bits to 2^64 - 30000; divided by
  // 1000 that is about 1.8e16, which kMost - 1 would pass, so a wrapped result would show up as a
  // missing refusal.
  constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    MinimumDownloadRate rate;
    std::uint64_t arrived;
    std::optional<std::string> refusal;
  };
  // The minimum is inclusive: 1024 bytes a second over 30 s asks for 30720 bytes, so 30720 passes
  // and 30719 is refused. The text gives the stretch in seconds for 30000 ms and in milliseconds
  // for 150 ms.
  const Case cases[] = {
      {{1024, milliseconds(30'000)}, 30'720, std::nullopt},
      {{1024, milliseconds(30'000)},
       30'719,
       "the update download was too slow: 30719 bytes arrived in 30 s, below the minimum of 1024 bytes a second"},
      {{1000, milliseconds(150)}, 150, std::nullopt},
      {{1000, milliseconds(150)},
       0,
       "the update download was too slow: 0 bytes arrived in 150 ms, below the minimum of 1000 bytes a second"},
      // Rounded up: any minimum asks for a byte a stretch at least.
      {{1, milliseconds(1)},
       0,
       "the update download was too slow: 0 bytes arrived in 1 ms, below the minimum of 1 bytes a second"},
      {{1, milliseconds(1)}, 1, std::nullopt},
      // No overflow where the rate times the stretch passes what 64 bits hold.
      {{kMost, milliseconds(30'000)},
       kMost - 1,
       "the update download was too slow: " + std::to_string(kMost - 1) +
           " bytes arrived in 30 s, below the minimum of " + std::to_string(kMost) + " bytes a second"},
      // Zero in either field sets no minimum.
      {{0, milliseconds(30'000)}, 0, std::nullopt},
      {{1024, milliseconds(0)}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(too_slow_refusal(c.rate, c.arrived), c.refusal)
        << c.rate.bytes_per_second << " B/s over " << c.rate.stretch.count() << " ms, " << c.arrived << " arrived";
  }
}

TEST(DownloadPace, AnUpdaterAsksForOneKibibyteASecondOverThirtySecondsUnlessToldAnother) {
  const UpdaterOptions options;
  EXPECT_EQ(options.minimum_download_rate.bytes_per_second, 1024u);
  EXPECT_EQ(options.minimum_download_rate.stretch, std::chrono::seconds(30));
}

}  // namespace
}  // namespace korvane
