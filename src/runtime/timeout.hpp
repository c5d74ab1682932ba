#pragma once
// Racing an operation against a deadline. The losing side is cancelled and awaited, so every
// operation given here must honour cancellation (Asio I/O, timers and our wait queues do).
#include <chrono>
#include <optional>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace korvane {

// The operation's value, or no value when `limit` passed first.
template <class T>
boost::asio::awaitable<std::optional<T>> with_timeout(boost::asio::awaitable<T> operation,
                                                      std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(operation) || timer.async_wait(boost::asio::use_awaitable));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

// True when the operation finished first.
inline boost::asio::awaitable<bool> with_timeout(boost::asio::awaitable<void> operation,
                                                 std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(operation) || timer.async_wait(boost::asio::use_awaitable));
  co_return outcome.index() == 0;
}

// Suspends the task for `delay`.
inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace korvane
