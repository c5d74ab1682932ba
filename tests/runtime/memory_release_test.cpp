// What a burst freed goes back to the system once the thread that worked goes quiet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "runtime/idle_turn.hpp"
#include "runtime/memory_release.hpp"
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

// The common shape of a burst: the loop reads and builds (a flood of messages, a listing), and
// what it built is dropped on another thread. The freed pages stay the loop's until it collects
// them, which it does once it has had nothing to do for the quiet time after its next work.
TEST(MemoryRelease, ALoopThatGoesQuietGivesBackWhatItsWorkFreed) {
  if (!releases_freed_memory()) GTEST_SKIP() << "this build runs on the sanitizers' allocator";
  asio::io_context context;
  auto work = asio::make_work_guard(context);
  std::thread loop([&] { run_with_idle_turns(context, 20ms); });
  const long before = resident_bytes();

  constexpr std::size_t kBlocks = 256 * 1024;  // 256 MB in blocks of 1 kB
  std::promise<std::vector<std::unique_ptr<char[]>>> built;
  asio::post(context, [&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks.emplace_back(new char[1024]);
      std::memset(blocks.back().get(), 1, 1024);
    }
    built.set_value(std::move(blocks));
  });
  auto blocks = built.get_future().get();
  const long peak = resident_bytes();
  ASSERT_GT(peak - before, 200L << 20);
  blocks.clear();
  asio::post(context, [] {});  // the loop's next work, after which it goes quiet

  EXPECT_TRUE(testing::eventually([&] { return resident_bytes() - before < (peak - before) / 4; }))
      << "resident: " << (resident_bytes() >> 20) << " MB, " << (before >> 20) << " MB before and " << (peak >> 20)
      << " MB at the peak";
  work.reset();
  context.stop();
  loop.join();
}

}  // namespace
}  // namespace korvane
