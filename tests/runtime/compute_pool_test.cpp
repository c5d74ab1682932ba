/*
 * Checks that work given to run_off_loop runs on another thread than the event loop, that the
 * awaiting coroutine then goes on where it was, and that work which throws yields an empty result
 * without stopping later work.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/compute_pool.hpp"
#include "runtime/runtime.hpp"
#include "support/run_on.hpp"

namespace korvane {
namespace {

namespace asio = boost::asio;
using testing::run_on;

struct Threads {
  std::thread::id loop_before;
  std::thread::id work;
  std::thread::id loop_after;
  std::optional<std::string> result;
};

asio::awaitable<Threads> compute_once(std::unique_ptr<std::string> owned) {
  Threads seen;
  seen.loop_before = std::this_thread::get_id();
  // Shared ownership lets the work write its thread id and this coroutine read it after the
  // co_await.
  auto work_thread = std::make_shared<std::thread::id>();
  // The work owns a unique_ptr, so run_off_loop must take callables that can be moved but not
  // copied.
  seen.result = co_await run_off_loop([owned = std::move(owned), work_thread] {
    *work_thread = std::this_thread::get_id();
    return *owned + " computed";
  });
  seen.work = *work_thread;
  seen.loop_after = std::this_thread::get_id();
  co_return seen;
}

TEST(ComputePool, WorkRunsOffTheLoopAndTheTaskGoesOnWhereItWas) {
  ASSERT_GE(compute_threads(), 1u);
  Runtime runtime;
  auto seen = run_on(runtime, compute_once(std::make_unique<std::string>("text")));
  ASSERT_TRUE(seen.result);
  EXPECT_EQ(*seen.result, "text computed");
  EXPECT_NE(seen.work, seen.loop_before);
  EXPECT_EQ(seen.loop_after, seen.loop_before);
}

TEST(ComputePool, WorkThatThrowsAnswersNothingAndThePoolGoesOn) {
  Runtime runtime;
  auto failed = run_on(runtime, []() -> asio::awaitable<std::optional<int>> {
    co_return co_await run_off_loop([]() -> int { throw std::runtime_error("no"); });
  }());
  EXPECT_FALSE(failed);
  // A second piece of work shows that the exception did not end the pool.
  auto seen = run_on(runtime, compute_once(std::make_unique<std::string>("after")));
  ASSERT_TRUE(seen.result);
  EXPECT_EQ(*seen.result, "after computed");
}

}  // namespace
}  // namespace korvane
