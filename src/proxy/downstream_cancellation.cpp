#include "proxy/downstream_cancellation.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

namespace korvane {

boost::asio::awaitable<void> CancelSignal::wait() const {
  if (slot_) {
    auto raised = slot_->wait();
    co_await std::move(raised);
    co_return;
  }
  // Never raised: a slot nobody sets, so the wait ends only by being cancelled.
  OneShot<bool> never(co_await boost::asio::this_coro::executor);
  auto forever = never.wait();
  co_await std::move(forever);
}

CancelSignal DownstreamCancellation::track(const JsonRpcId& id, boost::asio::any_io_executor executor) {
  CancelSignal signal(std::move(executor));
  std::lock_guard lock(mutex_);
  entries_.push_back({id, signal});
  return signal;
}

void DownstreamCancellation::release(const JsonRpcId& id) {
  std::lock_guard lock(mutex_);
  // A client may reuse an id once its request was answered; only the oldest entry goes.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (it != entries_.end()) entries_.erase(it);
}

void DownstreamCancellation::cancel(const JsonRpcId& id) {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.id == id) entry.signal.raise();
  }
}

}  // namespace korvane
