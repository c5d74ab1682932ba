// The runtime's idle turns: work that waits until the event loop has nothing else ready.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/idle_turn.hpp"
#include "runtime/runtime.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// A task that hands itself on `steps` times, noting each step.
asio::awaitable<void> hand_on(std::vector<std::string>& log, int steps) {
  const auto executor = co_await asio::this_coro::executor;
  for (int step = 0; step < steps; ++step) {
    log.push_back("step");
    co_await asio::post(executor, asio::use_awaitable);
  }
  log.push_back("done");
}

TEST(IdleTurn, AWaiterResumesOnlyOnceNothingElseIsReady) {
  Runtime runtime(1);
  std::vector<std::string> log;
  auto outcome = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        // What this task set going (a chain of hand-offs, as a request passed on) goes first.
        asio::co_spawn(executor, hand_on(log, 20), asio::detached);
        co_await next_idle_turn();
        log.push_back("idle");
      },
      asio::use_future);
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  outcome.get();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "idle");
  EXPECT_EQ(log.size(), 22u);
}

TEST(IdleTurn, ALoopThatNeverEmptiesStillGetsItsIdleTurn) {
  Runtime runtime(1);
  std::atomic<bool> stop = false;
  std::atomic<long> busy_steps = 0;
  // Hands itself on until told to stop: the loop always has a handler ready.
  asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        while (!stop) {
          ++busy_steps;
          co_await asio::post(executor, asio::use_awaitable);
        }
      },
      asio::detached);
  auto outcome = asio::co_spawn(
      runtime.executor(), []() -> asio::awaitable<void> { co_await next_idle_turn(); }, asio::use_future);
  const bool resumed = outcome.wait_for(10s) == std::future_status::ready;
  stop = true;
  EXPECT_TRUE(resumed) << "a busy loop must not hold idle work back for good";
  EXPECT_GT(busy_steps.load(), 0);
}

TEST(IdleTurn, OnAPoolOrOutsideTheRuntimeTheWaiterResumesATurnLater) {
  Runtime pool(2);
  auto on_pool = asio::co_spawn(pool.executor(), next_idle_turn(), asio::use_future);
  EXPECT_EQ(on_pool.wait_for(10s), std::future_status::ready);
  asio::io_context bare;
  bool resumed = false;
  asio::co_spawn(
      bare,
      [&]() -> asio::awaitable<void> {
        co_await next_idle_turn();
        resumed = true;
      },
      asio::detached);
  bare.run();
  EXPECT_TRUE(resumed);
}

// The processor time this process used while `wall` passed.
std::chrono::microseconds processor_time_during(std::chrono::milliseconds wall) {
  auto used = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
  };
  const auto before = used();
  std::this_thread::sleep_for(wall);
  return std::chrono::duration_cast<std::chrono::microseconds>(used() - before);
}

TEST(IdleTurn, ALoopWithNothingToDoSleepsRightAfterItsWork) {
  Runtime runtime(1);
  // Work the way a served request leaves it: handlers that hand on to each other, then nothing.
  for (int round = 0; round < 100; ++round) {
    auto done = asio::post(runtime.executor(), asio::use_future([] { return true; }));
    ASSERT_TRUE(done.get());
  }
  EXPECT_LT(processor_time_during(200ms), 20ms) << "an idle loop sleeps";
}

}  // namespace
}  // namespace korvane
