#pragma once
// What one attached event-stream response has been handed and has not taken yet, in bytes
// charged to the budget its session shares, and whether the session gave up on its client (one
// that does not read what it is sent). Shared by the session, which adds, and the response,
// which takes; thread-safe.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "mcp_server/byte_budget.hpp"

namespace korvane {

class StreamBacklog {
 public:
  StreamBacklog(std::shared_ptr<ByteBudget> budget, std::size_t limit) : budget_(std::move(budget)), limit_(limit) {}
  StreamBacklog(const StreamBacklog&) = delete;
  StreamBacklog& operator=(const StreamBacklog&) = delete;
  ~StreamBacklog();

  // Charges a live event; false (nothing charged) when it would take the backlog past its limit
  // or the shared one while something already waits.
  bool admit(std::size_t bytes);
  // Charges what goes out regardless (the replay and the messages that waited for a stream).
  void charge(std::size_t bytes);
  // The response took a piece, or dropped it.
  void release(std::size_t bytes);
  std::size_t bytes() const { return bytes_.load(); }

  // Gives up on the client: the writer's handler runs once, now or when it is installed.
  void abandon();
  bool abandoned() const { return abandoned_.load(); }
  // The writer's way to end its response at once; called once, from any thread, and it must
  // neither block nor call back into the session.
  void on_abandon(std::function<void()> handler);

 private:
  std::shared_ptr<ByteBudget> budget_;
  const std::size_t limit_;
  std::atomic<std::size_t> bytes_{0};
  std::atomic<bool> abandoned_{false};
  std::mutex mutex_;  // guards the handler
  std::function<void()> handler_;
};

}  // namespace korvane
