#pragma once
// A fair coroutine mutex: lock() suspends the task instead of blocking its thread. The guard
// unlocks on destruction, so a lock taken by a cancelled waiter is handed straight back.
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace korvane {

namespace detail {
template <class T>
class WaitQueue;
struct MutexToken {};
}  // namespace detail

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();
    explicit operator bool() const { return static_cast<bool>(queue_); }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<detail::WaitQueue<detail::MutexToken>> queue)
        : queue_(std::move(queue)) {}
    void release();
    std::shared_ptr<detail::WaitQueue<detail::MutexToken>> queue_;
  };

  explicit AsyncMutex(boost::asio::any_io_executor executor);
  ~AsyncMutex();

  // An empty guard when the wait was cancelled.
  boost::asio::awaitable<Guard> lock();

 private:
  std::shared_ptr<detail::WaitQueue<detail::MutexToken>> queue_;
};

}  // namespace korvane
