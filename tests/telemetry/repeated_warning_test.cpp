/*
 * Drives a warning limiter with a hand-set clock and checks both what admit() answers and what
 * reaches the log. Calls past the full allowance are only counted; the count is written when an
 * interval runs out, on write_count() or at destruction, and then starts again from zero. The log
 * is read back after the guard's flush.
 */
#include "telemetry/repeated_warning.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "telemetry/logged_events.hpp"
#include "telemetry/logging.hpp"
#include "telemetry_test_support.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using korvane::testing::TempFolder;

TEST(RepeatedWarning, TheFirstFewInFullThenCountsAtIntervalsAndAtTheEnd) {
  TempFolder dir;
  LogGuard guard = init_logging(dir.path(), {.filter_expression = "info"});
  using Clock = std::chrono::steady_clock;
  // The clock lambda holds its own copy of this pointer, so at() moves the time the warning sees.
  auto now = std::make_shared<std::atomic<Clock::time_point>>(Clock::time_point{});
  auto at = [&](Clock::duration since_start) { now->store(Clock::time_point{} + since_start); };
  std::vector<bool> admitted;
  {
    RepeatedWarning warning("test: {} more held back",
                            {.in_full = 3, .count_interval = 10s, .clock = [now] { return now->load(); }});
    for (int i = 0; i < 5; ++i) admitted.push_back(warning.admit());  // the fourth starts the interval
    at(9s);
    admitted.push_back(warning.admit());
    at(10s);
    admitted.push_back(warning.admit());  // writes 4
    // The interval runs from this held-back call, not from the write at 10 s, so the call at 24 s
    // is only 9 s in and writes nothing by itself.
    at(15s);
    admitted.push_back(warning.admit());  // starts the next interval
    at(24s);
    admitted.push_back(warning.admit());
    warning.write_count();  // writes 2
    warning.write_count();  // nothing held back
    at(25s);
    admitted.push_back(warning.admit());
  }  // writes 1
  {
    RepeatedWarning quiet("test: {} never written");
    EXPECT_TRUE(quiet.admit());
  }  // nothing held back, nothing written
  guard.flush();
  EXPECT_EQ(admitted, (std::vector<bool>{true, true, true, false, false, false, false, false, false, false}));
  EXPECT_EQ(testing::logged_messages(dir.path()),
            (std::vector<std::string>{"test: 4 more held back", "test: 2 more held back", "test: 1 more held back"}));
}

}  // namespace
}  // namespace korvane
