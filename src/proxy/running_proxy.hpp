#pragma once
// The running-server slot of the proxy: its content, and the asynchronous lock that orders start,
// stop and the running query.
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/async_mutex.hpp"
#include "runtime/cancellation_token.hpp"
#include "runtime/one_shot.hpp"

namespace korvane {

// A started listener; holding one means the proxy runs.
struct RunningProxy {
  // Filled when the start's accept loop has ended and its listening socket is closed.
  OneShot<bool> accept_task;
  // The start's token: cancelling it ends the accept loop, its connections and their sessions.
  CancellationToken shutdown;
};

class RunningSlot {
 public:
  // The slot while its lock is held; empty when the wait for the lock was cancelled.
  class Access {
   public:
    Access() = default;
    explicit operator bool() const { return static_cast<bool>(guard_); }
    std::optional<RunningProxy>& operator*() const { return *slot_; }
    std::optional<RunningProxy>* operator->() const { return slot_; }

   private:
    friend class RunningSlot;
    Access(AsyncMutex::Guard guard, std::optional<RunningProxy>* slot) : guard_(std::move(guard)), slot_(slot) {}
    AsyncMutex::Guard guard_;
    std::optional<RunningProxy>* slot_ = nullptr;
  };

  explicit RunningSlot(boost::asio::any_io_executor executor);

  // The only proxy lock held across waits; never awaited while a short lock is held.
  boost::asio::awaitable<Access> lock();

 private:
  AsyncMutex mutex_;
  std::optional<RunningProxy> slot_;
};

}  // namespace korvane
