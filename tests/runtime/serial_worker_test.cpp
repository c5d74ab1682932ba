#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "runtime/serial_worker.hpp"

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

// Nobody settles here: the thread alone must find each job, whether it arrives while the thread
// is looking for work or after the thread has gone to sleep in a quiet spell.
TEST(SerialWorker, TheThreadRunsJobsAfterAQuietSpellToo) {
  SerialWorker worker;
  std::atomic<int> ran = 0;
  const auto ran_within_two_seconds = [&](int count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ran.load() < count && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ran.load() >= count;
  };
  worker.submit([&] { ++ran; });
  ASSERT_TRUE(ran_within_two_seconds(1));
  worker.submit([&] { ++ran; });
  ASSERT_TRUE(ran_within_two_seconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // long past the thread's looking
  worker.submit([&] { ++ran; });
  EXPECT_TRUE(ran_within_two_seconds(3));
}

}  // namespace
}  // namespace korvane
