// Keeping the single-threaded event loop polling for a while: it polls only inside a window that
// someone opened, sleeps outside one, and still stops at once when told to.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/awake_window.hpp"
#include "runtime/runtime.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

void wait_until_no_window() {
  while (loop_kept_awake()) std::this_thread::sleep_for(1ms);
}

// The processor time this process used while `wall` passed.
std::chrono::microseconds processor_time_during(std::chrono::milliseconds wall) {
  auto used = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) {
      return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
  };
  const auto before = used();
  std::this_thread::sleep_for(wall);
  return std::chrono::duration_cast<std::chrono::microseconds>(used() - before);
}

TEST(AwakeWindow, AWindowLastsAsLongAsTheLongestAskedFor) {
  wait_until_no_window();
  EXPECT_FALSE(loop_kept_awake());
  keep_loop_awake_for(300ms);
  keep_loop_awake_for(1ms);  // a shorter one leaves the longer standing
  const auto now = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop_kept_awake(now + 200ms));
  EXPECT_FALSE(loop_kept_awake(now + 400ms));
  {
    const LoopAwakeAround around(10ms);
    EXPECT_TRUE(loop_kept_awake());
  }
  EXPECT_TRUE(loop_kept_awake(std::chrono::steady_clock::now() + 5ms)) << "the end reopens the window";
}

TEST(AwakeWindow, TheLoopPollsInsideAWindowAndSleepsOutsideOne) {
  Runtime runtime(1);
  wait_until_no_window();
  const auto idle = processor_time_during(200ms);
  // Opened by the loop's own work, as a request it serves does.
  asio::post(runtime.executor(), [] { keep_loop_awake_for(200ms); });
  const auto awake = processor_time_during(200ms);
  EXPECT_LT(idle, 20ms) << "an idle loop sleeps";
  EXPECT_GT(awake, 40ms) << "a loop kept awake polls";
  // Work posted while it polls runs as it would have.
  auto ran = asio::post(runtime.executor(), asio::use_future([] { return true; }));
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(ran.get());
}

TEST(AwakeWindow, AKeptAwakeLoopStopsAtOnce) {
  Runtime runtime(1);
  keep_loop_awake_for(3s);
  auto ran = asio::post(runtime.executor(), asio::use_future([] { return true; }));
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  const auto asked = std::chrono::steady_clock::now();
  runtime.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "stopping does not wait for the window to close";
}

}  // namespace
}  // namespace korvane
