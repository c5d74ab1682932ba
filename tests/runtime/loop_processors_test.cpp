/*
 * Checks which processors the event loop is kept to and that the compute pool stays clear of them
 * while the loop runs. The choice itself is tested by direct calls on made-up processor lists. The
 * other tests ask for real affinity from inside the loop, the pool and a thread the loop starts.
 * Those results depend on the machine, so with too few processors the loop is expected to use
 * whatever is allowed, or the test is skipped.
 */
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/processor_affinity.hpp"
#include "platform/signal_stack.hpp"
#include "runtime/compute_pool.hpp"
#include "runtime/loop_processors.hpp"
#include "runtime/runtime.hpp"

namespace korvane {
namespace {

// Numbers run from 0; without a speed the processors count as equally fast.
std::vector<ProcessorFacts> same_speed(int count, std::optional<std::uint64_t> khz = std::nullopt) {
  std::vector<ProcessorFacts> processors;
  for (int i = 0; i < count; ++i) processors.push_back({i, khz});
  return processors;
}

struct ChoiceCase {
  std::string name;
  std::vector<ProcessorFacts> allowed;
  std::optional<int> current;
  std::vector<int> chosen;
};

// With five processors or fewer nothing is chosen. Otherwise the choice is the current processor
// and the next in the list, wrapping at the end and given in ascending order: current 7 of 0-7
// gives 0 and 7. Speeds narrow the list when they are all known and more than one processor is
// fast, so from slow core 6 the pick is 0 and 1.
TEST(LoopProcessors, ChoosesTheCurrentAndTheNextOfTheFastest) {
  // Processors 0-3 fast, 4-7 slow: the layout of a processor of fast and slow cores.
  std::vector<ProcessorFacts> hybrid;
  for (int i = 0; i < 8; ++i) hybrid.push_back({i, i < 4 ? 4'800'000u : 3'200'000u});
  std::vector<ProcessorFacts> one_fast = same_speed(6, 2'000'000u);
  one_fast[2].top_khz = 5'000'000u;
  std::vector<ProcessorFacts> some_unknown = hybrid;
  // One missing speed makes the others unusable, so slow core 6 is kept though 0-3 have higher
  // known speeds.
  some_unknown[7].top_khz.reset();
  // A set the system allows in pieces (a container or a cgroup).
  const std::vector<ProcessorFacts> scattered = {{1, {}}, {3, {}}, {4, {}}, {8, {}}, {9, {}}, {12, {}}};

  const std::vector<ChoiceCase> cases = {
      {"five processors are too few: the pool keeps four", same_speed(5), 1, {}},
      {"one processor", same_speed(1), 0, {}},
      {"nothing known", {}, std::nullopt, {}},
      {"the current one and the next", same_speed(8), 5, {5, 6}},
      {"the last wraps round to the first", same_speed(8), 7, {0, 7}},
      {"an unknown current starts at the first", same_speed(8), std::nullopt, {0, 1}},
      {"a current the system did not allow starts at the first", same_speed(6), 9, {0, 1}},
      {"the fast cores only", hybrid, 2, {2, 3}},
      {"from a slow core, the first fast ones", hybrid, 6, {0, 1}},
      {"one fast core alone is not kept to", one_fast, 2, {2, 3}},
      {"a speed unknown makes all alike", some_unknown, 6, {6, 7}},
      {"numbers as the system allows them", scattered, 9, {9, 12}},
      {"the last of a scattered set wraps round", scattered, 12, {1, 12}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_loop_processors(c.allowed, c.current), c.chosen) << c.name;
  }
}

// What a piece of work on the compute pool may run on.
std::vector<int> affinity_of_pool_work() {
  std::promise<std::vector<int>> seen;
  // If the post is refused nobody sets the promise and get() would wait forever, so an empty list
  // is returned instead.
  if (!post_compute([&seen] { seen.set_value(allowed_processors()); })) return {};
  return seen.get_future().get();
}

// Affinity belongs to a thread, so the question is posted to the loop and not asked here; get()
// waits for the answer before the runtime is destroyed.
std::vector<int> loop_affinity(LoopPlacement placement) {
  Runtime runtime(1, placement);
  return boost::asio::post(runtime.executor(), boost::asio::use_future([] { return allowed_processors(); })).get();
}

// What a thread that the loop starts (a recorder's, the compute pool's, the one that starts child
// programs) may run on.
std::vector<int> affinity_of_a_thread_the_loop_starts() {
  Runtime runtime(1, kApplicationLoopPlacement);
  return boost::asio::post(runtime.executor(), boost::asio::use_future([] {
           std::vector<int> seen;
           // On Linux a new thread inherits its creator's affinity, so start_thread has to undo
           // the loop's narrow set. join() makes the loop wait until `seen` is written.
           start_thread([&seen] { seen = allowed_processors(); }).join();
           return seen;
         }))
      .get();
}

TEST(LoopProcessors, TheApplicationLoopKeepsToTwoProcessorsOfItsOwn) {
  const std::vector<int> allowed = allowed_processors();
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(loop_affinity(LoopPlacement::Anywhere), allowed);
  const std::vector<int> kept = loop_affinity(kApplicationLoopPlacement);
  if (allowed.size() < kFewestProcessorsForOwnLoop) {
    EXPECT_EQ(kept, allowed) << "too few processors to keep any to the loop";
    return;
  }
  ASSERT_EQ(kept.size(), kLoopProcessors);
  for (const int processor : kept) EXPECT_TRUE(std::ranges::find(allowed, processor) != allowed.end()) << processor;
  EXPECT_EQ(affinity_of_a_thread_the_loop_starts(), allowed) << "the loop's narrow set is not inherited";
}

TEST(LoopProcessors, TheComputePoolKeepsOffTheLoopsProcessorsWhileTheLoopRuns) {
  const std::vector<int> allowed = allowed_processors();
  if (allowed.size() < kFewestProcessorsForOwnLoop) GTEST_SKIP() << "too few processors to keep any to the loop";
  EXPECT_EQ(affinity_of_pool_work(), allowed);
  {
    Runtime runtime(kApplicationThreads, kApplicationLoopPlacement);
    const std::vector<int> loop =
        boost::asio::post(runtime.executor(), boost::asio::use_future([] { return allowed_processors(); })).get();
    ASSERT_EQ(loop.size(), kLoopProcessors);
    const std::vector<int> pool = affinity_of_pool_work();
    // With 8 allowed processors and 2 for the loop, the pool is left with 6.
    EXPECT_EQ(pool.size(), allowed.size() - loop.size());
    for (const int processor : loop) EXPECT_TRUE(std::ranges::find(pool, processor) == pool.end()) << processor;
  }
  // The runtime went out of scope with the block above, which has to happen before this check.
  EXPECT_EQ(affinity_of_pool_work(), allowed) << "once the loop is gone, the pool may use its processors again";
}

}  // namespace
}  // namespace korvane
