#pragma once
// Starting tasks on the runtime. A task's failure is caught and logged where it was spawned,
// never thrown across the spawn.
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace korvane {

// Runs the task detached; an exception that escapes it is logged with `what`.
void spawn_detached(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                    std::string what);

// The abort handle of a spawned task. abort() stops the task at its next suspension point and
// it never runs again; dropping the handle leaves the task running. finished() is asked on the
// loop.
class TaskHandle {
 public:
  TaskHandle() = default;
  void abort() const;
  bool finished() const;
  explicit operator bool() const { return static_cast<bool>(state_); }

  struct State;

 private:
  friend TaskHandle spawn_abortable(const boost::asio::any_io_executor&, boost::asio::awaitable<void>,
                                    std::string);
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

TaskHandle spawn_abortable(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                           std::string what);

}  // namespace korvane
