#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

}  // namespace
}  // namespace korvane
