#pragma once
// A cancellation token whose copies share one cancellation: cancelling any copy wakes every
// waiter and runs every registered callback once. Used where one signal must end many tasks (a
// listener, its connections and their sessions).
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/wait_queue.hpp"

namespace korvane {

class CancellationToken {
 public:
  explicit CancellationToken(boost::asio::any_io_executor executor)
      : state_(std::make_shared<State>(std::move(executor))) {}

  // Only the first call counts; the callbacks run on the calling thread, outside any lock.
  void cancel() const {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->cancelled) return;
      state_->cancelled = true;
      callbacks.swap(state_->callbacks);
    }
    state_->waiters->close();
    for (auto& callback : callbacks) callback();
  }

  bool is_cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
  }

  // Completes once the token is cancelled (at once if it already is) or when the wait itself is
  // cancelled, so it can lose a race against other work.
  boost::asio::awaitable<void> cancelled() const { co_await state_->waiters->pop(); }

  // Runs `callback` once at cancellation, or at once when the token is already cancelled.
  void on_cancel(std::function<void()> callback) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->cancelled) {
        state_->callbacks.push_back(std::move(callback));
        return;
      }
    }
    callback();
  }

  friend bool operator==(const CancellationToken& a, const CancellationToken& b) { return a.state_ == b.state_; }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor executor)
        : waiters(std::make_shared<detail::WaitQueue<bool>>(std::move(executor))) {}
    std::mutex mutex;
    bool cancelled = false;
    std::vector<std::function<void()>> callbacks;
    std::shared_ptr<detail::WaitQueue<bool>> waiters;  // closed at cancellation, never fed
  };
  std::shared_ptr<State> state_;
};

}  // namespace korvane
