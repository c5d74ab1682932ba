#pragma once
// Runs client coroutines on one io_context driven by the test's own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "http/http_client.hpp"

namespace korvane::testing {

class HttpClientFixture : public ::testing::Test {
 public:
  static boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }

  // Races `operation` against a timer; true when the timer won and the operation was cancelled.
  template <class T>
  static boost::asio::awaitable<bool> loses_to_timer(boost::asio::awaitable<T> operation,
                                                     std::chrono::milliseconds delay) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto raced = co_await (std::move(operation) || sleep_for(delay));
    co_return raced.index() == 1;
  }

 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    drive_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
  }

  template <class Condition>
  void drive_until(Condition done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("the client did not finish in time");
      if (io.stopped()) io.restart();
      io.run_one_for(std::chrono::milliseconds(20));
    }
  }

  // Clients made in a test post their shutdown when they go; let it run before the context ends.
  void TearDown() override {
    io.restart();
    io.poll();
  }

  boost::asio::io_context io;
};

}  // namespace korvane::testing
