/*
 * Keeps a stream's own byte count in step with the shared budget: whatever one is charged or given
 * back, the other is too.
 */
#include "mcp_server/stream_backlog.hpp"

namespace korvane {

StreamBacklog::~StreamBacklog() { budget_->give_back(bytes_.load()); }

bool StreamBacklog::admit(std::size_t bytes) {
  if (!budget_->admit(bytes_.load(), bytes, limit_)) return false;
  bytes_.fetch_add(bytes);
  return true;
}

void StreamBacklog::charge(std::size_t bytes) {
  budget_->take(bytes);
  bytes_.fetch_add(bytes);
}

void StreamBacklog::release(std::size_t bytes) {
  bytes_.fetch_sub(bytes);
  budget_->give_back(bytes);
}

void StreamBacklog::abandon() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (abandoned_.exchange(true)) return;
    handler = std::move(handler_);
  }
  // Called after the lock is released, so the handler never runs under mutex_.
  if (handler) handler();
}

void StreamBacklog::on_abandon(std::function<void()> handler) {
  {
    std::lock_guard lock(mutex_);
    if (!abandoned_.load()) {
      handler_ = std::move(handler);
      return;
    }
  }
  // abandon() came first and found no handler to run.
  handler();
}

}  // namespace korvane
