// What a burst freed goes back to the system once the thread that worked goes quiet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "runtime/memory_release.hpp"
#include "runtime/runtime.hpp"
#include "runtime/serial_worker.hpp"
#include "support/eventually.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

using Blocks = std::vector<std::unique_ptr<char[]>>;

// What a burst builds: 256 MB in blocks of 1 kB.
Blocks build_burst() {
  constexpr std::size_t kBlocks = 256 * 1024;
  Blocks blocks;
  blocks.reserve(kBlocks);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.emplace_back(new char[1024]);
    std::memset(blocks.back().get(), 1, 1024);
  }
  return blocks;
}

// Once most of what the burst took (from `before` to `peak`) is back with the system.
::testing::AssertionResult given_back(long before, long peak) {
  if (testing::eventually([&] { return resident_bytes() - before < (peak - before) / 4; }, kQuietBeforeRelease * 4)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "resident: " << (resident_bytes() >> 20) << " MB, " << (before >> 20)
                                       << " MB before and " << (peak >> 20) << " MB at the peak";
}

// The common shape of a burst: the loop reads and builds (a flood of messages, a listing), and
// what it built is dropped on another thread. The freed pages stay the loop's until it collects
// them, which it does at its first look after the work that finds it quiet.
TEST(MemoryRelease, ALoopThatGoesQuietGivesBackWhatItsWorkFreed) {
  if (!releases_freed_memory()) GTEST_SKIP() << "this build runs on the sanitizers' allocator";
  Runtime runtime;
  const long before = resident_bytes();

  std::promise<Blocks> built;
  asio::post(runtime.executor(), [&] { built.set_value(build_burst()); });
  auto blocks = built.get_future().get();
  const long peak = resident_bytes();
  ASSERT_GT(peak - before, 200L << 20);
  blocks.clear();

  EXPECT_TRUE(given_back(before, peak));
}

// What the jobs of a burst built and someone else dropped goes back to the system once the worker
// has had no job for a moment; a job after that still runs.
TEST(SerialWorker, AQuietWorkerGivesBackWhatItsJobsFreed) {
  if (!releases_freed_memory()) GTEST_SKIP() << "this build runs on the sanitizers' allocator";
  SerialWorker worker;
  const long before = resident_bytes();
  std::promise<Blocks> built;
  worker.submit([&] { built.set_value(build_burst()); });
  auto blocks = built.get_future().get();
  const long peak = resident_bytes();
  ASSERT_GT(peak - before, 200L << 20);
  blocks.clear();
  worker.submit([] {});  // the worker's next job, after which it goes quiet

  EXPECT_TRUE(given_back(before, peak));
  std::atomic<bool> next_ran = false;
  worker.submit([&] { next_ran = true; });
  EXPECT_TRUE(testing::eventually([&] { return next_ran.load(); }));
}

}  // namespace
}  // namespace korvane
