#pragma once
// A slot that is filled once from any thread and awaited by one task.
#include <atomic>
#include <memory>
#include <optional>

#include "runtime/wait_queue.hpp"

namespace korvane {

template <class T>
class OneShot {
 public:
  explicit OneShot(boost::asio::any_io_executor executor)
      : queue_(std::make_shared<detail::WaitQueue<T>>(std::move(executor))) {}

  // Only the first value (or close) counts; a later value reports false and is dropped.
  bool set(T value) const {
    if (used_->exchange(true)) return false;
    queue_->push(std::move(value));
    queue_->close();
    return true;
  }
  void close() const {
    if (!used_->exchange(true)) queue_->close();
  }
  // The value; no value when the wait is cancelled or the slot was closed empty.
  boost::asio::awaitable<std::optional<T>> wait() const { return queue_->pop(); }

 private:
  std::shared_ptr<detail::WaitQueue<T>> queue_;
  std::shared_ptr<std::atomic<bool>> used_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace korvane
