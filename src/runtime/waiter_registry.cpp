#include "runtime/waiter_registry.hpp"

#include <algorithm>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace korvane::detail {

WaiterRegistry& WaiterRegistry::of(const boost::asio::any_io_executor& executor) {
  return boost::asio::use_service<WaiterRegistry>(boost::asio::query(executor, boost::asio::execution::context));
}

bool WaiterRegistry::add(std::weak_ptr<DroppableWaits> queue) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return false;
  queues_.push_back(std::move(queue));
  if (queues_.size() >= compact_at_) {
    std::erase_if(queues_, [](const auto& weak) { return weak.expired(); });
    compact_at_ = std::max<std::size_t>(64, queues_.size() * 2);
  }
  return true;
}

void WaiterRegistry::shutdown() {
  std::vector<std::weak_ptr<DroppableWaits>> queues;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    queues.swap(queues_);
  }
  // Dropping a waiter frees its task, which can free other queues or close them; a queue that
  // would get a waiter from then on is refused (see add), so one pass frees them all.
  for (auto& weak : queues) {
    if (auto queue = weak.lock()) queue->drop_waiters();
  }
}

}  // namespace korvane::detail
