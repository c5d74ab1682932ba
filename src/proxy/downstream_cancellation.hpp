#pragma once
// The requests of one downstream session that its client may cancel with
// "notifications/cancelled", each with the signal its serving task watches.
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "mcp/json_rpc.hpp"
#include "runtime/one_shot.hpp"

namespace korvane {

// Raised at most once; a wait that begins after the raise completes at once. Copies share the
// signal. An empty signal is never raised.
class CancelSignal {
 public:
  CancelSignal() = default;
  explicit CancelSignal(boost::asio::any_io_executor executor)
      : slot_(std::make_shared<OneShot<bool>>(std::move(executor))) {}

  void raise() const {
    if (slot_) slot_->set(true);
  }
  // Completes when raised; never for an empty signal.
  boost::asio::awaitable<void> wait() const;

 private:
  std::shared_ptr<OneShot<bool>> slot_;
};

class DownstreamCancellation {
 public:
  // The signal of a request that is being served; release it when serving ends.
  CancelSignal track(const JsonRpcId& id, boost::asio::any_io_executor executor);
  void release(const JsonRpcId& id);
  // Raises the signal of the request with that id; an id not being served is ignored.
  void cancel(const JsonRpcId& id);

 private:
  struct Entry {
    JsonRpcId id;
    CancelSignal signal;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Releases a tracked request when its serving task ends, whichever way it ends.
class TrackedRequest {
 public:
  TrackedRequest(DownstreamCancellation& table, JsonRpcId id) : table_(&table), id_(std::move(id)) {}
  TrackedRequest(const TrackedRequest&) = delete;
  TrackedRequest& operator=(const TrackedRequest&) = delete;
  ~TrackedRequest() { table_->release(id_); }

 private:
  DownstreamCancellation* table_;
  JsonRpcId id_;
};

}  // namespace korvane
