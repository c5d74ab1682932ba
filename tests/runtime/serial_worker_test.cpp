#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/memory_release.hpp"
#include "runtime/serial_worker.hpp"
#include "support/eventually.hpp"

namespace korvane {
namespace {

TEST(SerialWorker, RunsJobsInOrderAndSettleFinishesTheRest) {
  SerialWorker worker;
  std::mutex mutex;
  std::vector<int> ran;
  for (int i = 0; i < 200; ++i) {
    worker.submit([&, i] {
      std::lock_guard lock(mutex);
      ran.push_back(i);
    });
    if (i == 7) worker.submit([] { throw std::runtime_error("this one fails"); });  // the rest still run
  }
  bool after_all = false;
  worker.settle([&] {
    std::lock_guard lock(mutex);
    after_all = ran.size() == 200;
  });
  EXPECT_TRUE(after_all);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(ran[std::size_t(i)], i);
}

TEST(SerialWorker, GoingAwayRunsWhatIsStillQueued) {
  std::atomic<int> ran = 0;
  {
    auto worker = std::make_unique<SerialWorker>();
    for (int i = 0; i < 50; ++i) worker->submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

// What the program does before its runtime goes: after stop no job runs on the worker's thread,
// so none reaches the runtime; later ones wait for a settle.
TEST(SerialWorker, AfterStopNoJobRunsOnItsThread) {
  SerialWorker worker;
  std::atomic<int> ran = 0;
  for (int i = 0; i < 20; ++i) worker.submit([&] { ++ran; });
  worker.stop();
  EXPECT_EQ(ran.load(), 20);
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  worker.submit([&] { ran_on = std::this_thread::get_id(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(ran_on, std::thread::id());
  worker.settle();
  EXPECT_EQ(ran_on, caller);
}

// Nobody settles here: the thread alone finds each job, in the order they came, whether it was
// busy, waiting, or long asleep after a quiet spell.
TEST(SerialWorker, TheThreadAloneRunsEveryJobInOrder) {
  SerialWorker worker;
  std::mutex mutex;
  std::vector<int> ran;
  std::vector<std::thread::id> ran_on;
  const auto submit = [&](int first, int count) {
    for (int i = first; i < first + count; ++i) {
      worker.submit([&, i] {
        std::lock_guard lock(mutex);
        ran.push_back(i);
        ran_on.push_back(std::this_thread::get_id());
      });
    }
  };
  const auto ran_count = [&](std::size_t count) {
    return testing::eventually([&] {
      std::lock_guard lock(mutex);
      return ran.size() == count;
    });
  };
  submit(0, 1);
  ASSERT_TRUE(ran_count(1));
  submit(1, 999);  // a burst: most arrive while the thread runs the ones before
  ASSERT_TRUE(ran_count(1000));
  std::this_thread::sleep_for(kQuietBeforeRelease + std::chrono::milliseconds(200));  // past its quiet spell
  submit(1000, 1);
  ASSERT_TRUE(ran_count(1001));
  std::lock_guard lock(mutex);
  for (int i = 0; i < 1001; ++i) EXPECT_EQ(ran[std::size_t(i)], i);
  EXPECT_NE(ran_on.front(), std::this_thread::get_id());
  EXPECT_EQ(std::ranges::count(ran_on, ran_on.front()), 1001);
}

}  // namespace
}  // namespace korvane
