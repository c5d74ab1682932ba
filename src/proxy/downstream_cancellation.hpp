#pragma once
// The requests of one downstream session that its client may cancel with
// "notifications/cancelled", each with the signal its serving task watches.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "jsonrpc/json_rpc.hpp"

namespace korvane {

// Raised at most once; copies share the signal. An empty signal is never raised. What waits for
// it registers a hook rather than a task of its own: a served request races its answer against
// the signal, and two tasks per request for the race would cost more than the request's own
// work on the proxy.
class CancelSignal {
 public:
  using Hook = std::function<void()>;

  // Keeps the hook registered while it lives; it is dropped (and never runs later) with it.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&&) noexcept = default;
    Watch& operator=(Watch&&) noexcept = default;
    ~Watch();

   private:
    friend class CancelSignal;
    struct State;
    Watch(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  CancelSignal() = default;
  // Makes a signal that can be raised.
  static CancelSignal make();

  // Runs the hooks registered so far, on this thread; later registrations run theirs at once.
  void raise() const;
  bool raised() const;
  // Runs `hook` once when the signal is raised: at once (on this thread) when it already is,
  // else on the thread that raises it. Never for an empty signal.
  Watch on_raise(Hook hook) const;

 private:
  std::shared_ptr<Watch::State> state_;
};

class DownstreamCancellation {
 public:
  // The signal of a request that is being served; release it when serving ends.
  CancelSignal track(const JsonRpcId& id);
  void release(const JsonRpcId& id);
  // Raises the signal of the request with that id; an id not being served is ignored.
  void cancel(const JsonRpcId& id);

 private:
  struct Entry {
    JsonRpcId id;
    CancelSignal signal;
  };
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
