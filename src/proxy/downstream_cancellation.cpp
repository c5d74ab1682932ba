#include "proxy/downstream_cancellation.hpp"

#include <algorithm>


namespace korvane {

struct CancelSignal::Watch::State {
  std::mutex mutex;  // guards the members below
  bool raised = false;
  std::uint64_t next_hook = 1;
  std::vector<std::pair<std::uint64_t, Hook>> hooks;
};

CancelSignal::Watch::~Watch() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->hooks, [this](const auto& hook) { return hook.first == id_; });
}

CancelSignal CancelSignal::make() {
  CancelSignal signal;
  signal.state_ = std::make_shared<Watch::State>();
  return signal;
}

void CancelSignal::raise() const {
  if (!state_) return;
  std::vector<std::pair<std::uint64_t, Hook>> hooks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->raised) return;
    state_->raised = true;
    hooks.swap(state_->hooks);
  }
  // Outside the lock: a hook may register or drop watches of its own.
  for (auto& [id, hook] : hooks) hook();
}

bool CancelSignal::raised() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->raised;
}

CancelSignal::Watch CancelSignal::on_raise(Hook hook) const {
  if (!state_) return {};
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->raised) {
      const std::uint64_t id = state_->next_hook++;
      state_->hooks.emplace_back(id, std::move(hook));
      return Watch(state_, id);
    }
  }
  hook();
  return {};
}

CancelSignal DownstreamCancellation::track(const JsonRpcId& id) {
  CancelSignal signal = CancelSignal::make();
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
