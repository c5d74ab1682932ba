#pragma once
// A thread-safe FIFO whose pop is an asynchronous operation: the core of the channel, the
// one-shot slot and the mutex. A waiter that is cancelled (for example the losing side of a
// time-out) is removed from the queue and completes with no value, so a cancelled wait never
// hangs the operation that cancelled it.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/waiter_registry.hpp"

namespace korvane::detail {

template <class T>
class WaitQueue : public std::enable_shared_from_this<WaitQueue<T>>, public DroppableWaits {
 public:
  // Completes one waiter: queues the value to the waiter's own executor, never running it inline
  // under our lock. It is queued as a continuation (defer): a value handed over from another
  // thread (the compute pool, the main thread) wakes the loop, one handed over on the loop waits
  // for its next turn.
  using Handler = std::move_only_function<void(std::optional<T>)>;

  explicit WaitQueue(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // Hands the value to the oldest waiter, or keeps it. False once closed (the value is dropped).
  bool push(T value) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    if (waiters_.empty()) {
      items_.push_back(std::move(value));
      return true;
    }
    Waiter waiter = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    complete(std::move(waiter.handler), std::move(value));
    return true;
  }

  // Hands over every value in order, or none: false once closed, and then the values are left as
  // they were, for a caller that keeps what could not be handed over.
  bool push_all(std::span<T> values) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    std::optional<Waiter> waiter;
    std::size_t queued_from = 0;
    // A waiter waits only while nothing is queued, so the first value is its and order holds.
    if (!waiters_.empty() && !values.empty()) {
      waiter.emplace(std::move(waiters_.front()));
      waiters_.pop_front();
      queued_from = 1;
    }
    for (std::size_t i = queued_from; i < values.size(); ++i) items_.push_back(std::move(values[i]));
    lock.unlock();
    if (waiter) complete(std::move(waiter->handler), std::move(values[0]));
    return true;
  }

  // Wakes every waiter with no value; values already queued can still be popped.
  void close() {
    std::deque<Waiter> waiters;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) complete(std::move(waiter.handler), std::nullopt);
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Closed with nothing left to pop: no value will ever come.
  bool drained() const {
    std::lock_guard lock(mutex_);
    return closed_ && items_.empty();
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  // The next value; no value when the queue is closed and empty, or when the wait is cancelled.
  boost::asio::awaitable<std::optional<T>> pop() {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::optional<T>)>(
        Initiation{this->shared_from_this()}, boost::asio::use_awaitable);
  }
  // The same, ended (with no value) when `stop` is emitted rather than when the awaiting task is
  // cancelled: a wait that another party may call off, without a task of its own for it.
  boost::asio::awaitable<std::optional<T>> pop(boost::asio::cancellation_slot stop) {
    auto token = boost::asio::bind_cancellation_slot(stop, boost::asio::use_awaitable);
    return boost::asio::async_initiate<decltype(token), void(std::optional<T>)>(Initiation{this->shared_from_this()},
                                                                                token);
  }

 private:
  struct Initiation {
    std::shared_ptr<WaitQueue> self;
    template <class CompletionHandler>
    void operator()(CompletionHandler handler) const {
      auto executor = boost::asio::get_associated_executor(handler, self->executor_);
      auto slot = boost::asio::get_associated_cancellation_slot(handler);
      self->start_wait(Handler([handler = std::move(handler), executor](std::optional<T> value) mutable {
                         boost::asio::defer(executor,
                                           [handler = std::move(handler), value = std::move(value)]() mutable {
                                             std::move(handler)(std::move(value));
                                           });
                       }),
                       slot);
    }
  };

  struct Waiter {
    std::uint64_t id;
    Handler handler;
  };

  void start_wait(Handler handler, boost::asio::cancellation_slot slot) {
    std::unique_lock lock(mutex_);
    if (!items_.empty() || closed_) {
      std::optional<T> value;
      if (!items_.empty()) {
        value = std::move(items_.front());
        items_.pop_front();
      }
      lock.unlock();
      complete(std::move(handler), std::move(value));
      return;
    }
    // The context frees the waiters it still has when it goes (see WaiterRegistry); one that
    // is already going can never run this one.
    if (!registered_ && !(registered_ = WaiterRegistry::of(executor_).add(this->weak_from_this()))) {
      lock.unlock();
      return;
    }
    const std::uint64_t id = next_waiter_id_++;
    if (slot.is_connected()) {
      std::weak_ptr<WaitQueue> weak = this->shared_from_this();
      slot.assign([weak, id](boost::asio::cancellation_type) {
        if (auto self = weak.lock()) self->cancel_waiter(id);
      });
    }
    waiters_.push_back(Waiter{id, std::move(handler)});
  }

  void cancel_waiter(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->id != id) continue;
      Handler handler = std::move(it->handler);
      waiters_.erase(it);
      lock.unlock();
      complete(std::move(handler), std::nullopt);
      return;
    }
  }

  static void complete(Handler handler, std::optional<T> value) { handler(std::move(value)); }

  void drop_waiters() noexcept override {
    std::deque<Waiter> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(waiters_);
    }
    // Freed here, outside the lock: a waiter's task may hold this queue's other users.
  }

  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::deque<Waiter> waiters_;
  std::uint64_t next_waiter_id_ = 0;
  bool closed_ = false;
  bool registered_ = false;
};

}  // namespace korvane::detail
