#pragma once
// Runs several operations at the same time and gives their outcomes in the order they were
// given, not the order in which they finished.
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/one_shot.hpp"

namespace korvane {

// `failed` stands in for an operation that ended with an exception.
template <class T>
boost::asio::awaitable<std::vector<T>> run_all(std::vector<boost::asio::awaitable<T>> operations, T failed) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<OneShot<T>> slots;
  slots.reserve(operations.size());
  for (auto& operation : operations) {
    OneShot<T> slot(executor);
    slots.push_back(slot);
    boost::asio::co_spawn(executor, std::move(operation), [slot, failed](std::exception_ptr error, T value) {
      // Not `error ? failed : std::move(value)`: with `failed` const, the conditional's result is
      // a copy of the value, a list of thousands of items copied on the loop's thread.
      if (error) {
        slot.set(failed);
      } else {
        slot.set(std::move(value));
      }
    });
  }
  std::vector<T> outcomes;
  outcomes.reserve(slots.size());
  for (auto& slot : slots) {
    std::optional<T> outcome = co_await slot.wait();
    outcomes.push_back(outcome ? std::move(*outcome) : failed);
  }
  co_return outcomes;
}

}  // namespace korvane
