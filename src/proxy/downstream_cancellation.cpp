#include "proxy/downstream_cancellation.hpp"

#include <algorithm>

namespace korvane {

struct CancelSignal::Watch::State {
  bool raised = false;
  std::uint64_t next_hook = 1;
  std::vector<std::pair<std::uint64_t, Hook>> hooks;
};

CancelSignal::Watch::~Watch() {
  if (!state_) return;
  std::erase_if(state_->hooks, [this](const auto& hook) { return hook.first == id_; });
}

CancelSignal CancelSignal::make() {
  CancelSignal signal;
  signal.state_ = std::make_shared<Watch::State>();
  return signal;
}

void CancelSignal::raise() const {
  if (!state_ || state_->raised) return;
  state_->raised = true;
  // Taken out first: a hook may register or drop watches of its own.
  std::vector<std::pair<std::uint64_t, Hook>> hooks;
  hooks.swap(state_->hooks);
  for (auto& [id, hook] : hooks) hook();
}

bool CancelSignal::raised() const {
  return state_ && state_->raised;
}

CancelSignal::Watch CancelSignal::on_raise(Hook hook) const {
  if (!state_) return {};
  if (!state_->raised) {
    const std::uint64_t id = state_->next_hook++;
    state_->hooks.emplace_back(id, std::move(hook));
    return Watch(state_, id);
  }
  hook();
  return {};
}

CancelSignal DownstreamCancellation::track(const JsonRpcId& id) {
  CancelSignal signal = CancelSignal::make();
  entries_.push_back({id, signal});
  return signal;
}

void DownstreamCancellation::release(const JsonRpcId& id) {
  // A client may reuse an id once its request was answered; only the oldest entry goes.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (it != entries_.end()) entries_.erase(it);
}

void DownstreamCancellation::cancel(const JsonRpcId& id) {
  // Taken out first: a hook may end its request, which releases its entry.
  std::vector<CancelSignal> raised;
  for (const auto& entry : entries_) {
    if (entry.id == id) raised.push_back(entry.signal);
  }
  for (const auto& signal : raised) signal.raise();
}

}  // namespace korvane
