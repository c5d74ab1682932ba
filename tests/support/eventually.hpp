#pragma once
// Waits for a condition that another thread or task brings about, instead of sleeping for a
// guessed time.
#include <chrono>
#include <functional>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvane::testing {

inline constexpr std::chrono::milliseconds kEventuallyLimit{10'000};
inline constexpr std::chrono::milliseconds kEventuallyPoll{2};

// Polls until `done` holds; false when it still does not after `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventuallyLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(kEventuallyPoll);
  }
  return true;
}

// The same from inside a task, for a loop the test itself runs: the loop goes on between polls.
inline boost::asio::awaitable<bool> eventually_in_task(std::function<bool()> done,
                                                        std::chrono::milliseconds limit = kEventuallyLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    timer.expires_after(kEventuallyPoll);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return true;
}

}  // namespace korvane::testing
