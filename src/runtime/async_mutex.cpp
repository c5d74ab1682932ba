#include "runtime/async_mutex.hpp"

#include "runtime/wait_queue.hpp"

namespace korvane {

AsyncMutex::AsyncMutex(boost::asio::any_io_executor executor)
    : queue_(std::make_shared<detail::WaitQueue<detail::MutexToken>>(std::move(executor))) {
  queue_->push(detail::MutexToken{});
}

AsyncMutex::~AsyncMutex() = default;

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  // A free mutex is taken at once, without a trip through the executor's queue. The token waits
  // in the queue only while nobody waits for it, so taking it jumps no queue.
  if (queue_->try_pop()) co_return Guard{queue_};
  auto token = co_await queue_->pop();
  if (!token) co_return Guard{};
  co_return Guard{queue_};
}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() { release(); }

void AsyncMutex::Guard::release() {
  if (auto queue = std::move(queue_)) queue->push(detail::MutexToken{});
}

}  // namespace korvane
