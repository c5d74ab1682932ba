#pragma once
// A task suspended on one of our queues is owned by the queue (its completion handler holds the
// coroutine frame), and the frame usually owns the queue back through a receiver or a slot. Asio
// frees the tasks suspended on its own operations (timers, sockets) when the context is
// destroyed; this service does the same for ours (and for other holders of waiters that name
// themselves to it), so that a runtime that stops frees what its tasks held instead of leaving
// every such pair behind.
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

namespace korvane::detail {

// What holds waiters of a context's tasks (a queue, a client with transfers in flight), to be
// let go as the context goes: dropped, or ended with no thread left to run them.
class DroppableWaits {
 public:
  virtual ~DroppableWaits() = default;
  virtual void drop_waiters() noexcept = 0;
};

class WaiterRegistry : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit WaiterRegistry(boost::asio::execution_context& context) : service(context) {}

  // The registry of the context that runs `executor`.
  static WaiterRegistry& of(const boost::asio::any_io_executor& executor);

  // Remembers a queue that has waiters; false once the context has shut down, when a waiter can
  // never run and its owner drops it at once.
  bool add(std::weak_ptr<DroppableWaits> queue);

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::vector<std::weak_ptr<DroppableWaits>> queues_;
  std::size_t compact_at_ = 64;  // the size at which gone queues are swept out
  bool shut_down_ = false;
};

}  // namespace korvane::detail
