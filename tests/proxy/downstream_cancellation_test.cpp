/*
 * Checks that a cancel signal runs its registered hooks once, shared by all copies of it, and that
 * a table raises the signal of exactly the request id it is told to cancel.
 */
#include <gtest/gtest.h>

#include <thread>

#include "proxy/downstream_cancellation.hpp"

namespace korvane {
namespace {

TEST(ProxyCancelSignal, HooksRunOnceWhenRaisedAndNeverOnceDropped) {
  CancelSignal signal = CancelSignal::make();
  int kept = 0;
  int dropped = 0;
  auto watch = signal.on_raise([&] { ++kept; });
  { auto gone = signal.on_raise([&] { ++dropped; }); }
  EXPECT_FALSE(signal.raised());
  const CancelSignal copy = signal;
  std::thread([&] { copy.raise(); }).join();  // any thread, any copy
  signal.raise();
  EXPECT_TRUE(signal.raised());
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  // Registered after the raise: runs at once.
  int late = 0;
  auto after = signal.on_raise([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(ProxyCancelSignal, AnEmptySignalAndAnUntrackedIdAreNeverRaised) {
  CancelSignal empty;
  int ran = 0;
  auto watch = empty.on_raise([&] { ++ran; });
  empty.raise();
  EXPECT_FALSE(empty.raised());
  EXPECT_EQ(ran, 0);

  DownstreamCancellation table;
  // Ids compare as JSON values: the number 1 and the string "1" are two entries.
  const CancelSignal first = table.track(Json(1));
  const CancelSignal second = table.track(Json("1"));
  table.cancel(Json(2));
  table.cancel(Json("1"));
  EXPECT_FALSE(first.raised());
  EXPECT_TRUE(second.raised());
  // After the release the table no longer knows id 1, so the cancel below reaches nothing.
  table.release(Json(1));
  table.cancel(Json(1));
  EXPECT_FALSE(first.raised());
}

}  // namespace
}  // namespace korvane
