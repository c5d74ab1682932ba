/*
 * Holds the sign-ins in one map and moves each from pending to done or failed. The free functions
 * take the mutex, work through a LockedOAuthFlows view and release the lock when that view goes
 * out of scope. A flow must be registered before its wait task is attached or its outcome
 * recorded, because both leave an unknown id alone. Finishing a flow also starts a timer that
 * clears it away if nobody has taken it by then.
 */
#include "oauth/oauth_flows.hpp"

#include "runtime/timeout.hpp"

namespace korvane {
namespace {

// Copies the outcome, so the stored state still serves later calls; take moves it out instead.
std::optional<OAuthOutcome> outcome_of(const OAuthFlowState& state) {
  if (const auto* failed = std::get_if<OAuthFailed>(&state)) return std::unexpected(failed->message);
  if (const auto* done = std::get_if<OAuthDone>(&state)) return done->creds;
  return std::nullopt;
}

OAuthFlowState state_of(OAuthOutcome outcome) {
  if (outcome) return OAuthDone{std::move(*outcome)};
  return OAuthFailed{std::move(outcome.error())};
}

}  // namespace

void LockedOAuthFlows::register_flow(std::string id) { (*flows_)[std::move(id)] = OAuthPending{}; }

// The flow may have finished or been cancelled before the handle arrives. Using find instead of
// the index operator keeps a cancelled id from coming back as a new entry.
void LockedOAuthFlows::attach_wait_task(const std::string& id, TaskHandle wait_task) {
  auto it = flows_->find(id);
  if (it == flows_->end()) return;
  if (auto* pending = std::get_if<OAuthPending>(&it->second)) pending->wait_task = std::move(wait_task);
}

bool LockedOAuthFlows::record_outcome(const std::string& id, OAuthOutcome outcome) {
  auto it = flows_->find(id);
  if (it == flows_->end()) return false;
  // A Pending entry's handle is released here; the recording task itself keeps running.
  it->second = state_of(std::move(outcome));
  return true;
}

void LockedOAuthFlows::remove(const std::string& id) {
  // The entry leaves the map before the abort, so a wait task that still reports gets false from
  // record_outcome.
  auto node = flows_->extract(id);
  if (node.empty()) return;
  if (auto* pending = std::get_if<OAuthPending>(&node.mapped()); pending && pending->wait_task) {
    // Stops the wait at its next suspension point, which closes its loopback listener.
    pending->wait_task->abort();
  }
}

bool LockedOAuthFlows::remove_if_finished(const std::string& id) {
  auto it = flows_->find(id);
  if (it == flows_->end() || std::holds_alternative<OAuthPending>(it->second)) return false;
  flows_->erase(it);
  return true;
}

std::optional<OAuthOutcome> LockedOAuthFlows::inspect(const std::string& id) const {
  auto it = flows_->find(id);
  if (it == flows_->end()) return std::nullopt;
  return outcome_of(it->second);
}

std::optional<OAuthOutcome> LockedOAuthFlows::take(const std::string& id) {
  auto it = flows_->find(id);
  if (it == flows_->end() || std::holds_alternative<OAuthPending>(it->second)) return std::nullopt;
  // Moved out first, because erasing destroys the state the iterator points to.
  OAuthFlowState state = std::move(it->second);
  flows_->erase(it);
  if (auto* failed = std::get_if<OAuthFailed>(&state)) return std::unexpected(std::move(failed->message));
  // Pending and failed are ruled out by now, so this get cannot throw.
  return std::move(std::get<OAuthDone>(state).creds);
}

// The executor is copied before it is moved into the mutex; members are initialized in declaration
// order, which puts executor_ ahead of mutex_.
OAuthFlows::OAuthFlows(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration finished_lifetime)
    : executor_(executor), finished_lifetime_(finished_lifetime), mutex_(std::move(executor)) {}

boost::asio::awaitable<LockedOAuthFlows> OAuthFlows::lock() {
  auto guard = co_await mutex_.lock();
  // The empty view has a null map pointer, so callers must test it before any operation.
  if (!guard) co_return LockedOAuthFlows{};
  co_return LockedOAuthFlows{std::move(guard), &flows_};
}

boost::asio::awaitable<void> register_oauth_flow(OAuthFlows& flows, std::string id) {
  if (auto locked = co_await flows.lock()) locked.register_flow(std::move(id));
}

boost::asio::awaitable<void> attach_wait_task(OAuthFlows& flows, std::string id, TaskHandle wait_task) {
  if (auto locked = co_await flows.lock()) locked.attach_wait_task(id, std::move(wait_task));
}

boost::asio::awaitable<bool> record_oauth_outcome(OAuthFlows& flows, std::string id, OAuthOutcome outcome) {
  auto locked = co_await flows.lock();
  // The short circuit keeps record_outcome off an empty view; a cancelled wait reads as false.
  co_return locked && locked.record_outcome(id, std::move(outcome));
}

boost::asio::awaitable<void> remove_oauth_flow(OAuthFlows& flows, std::string id) {
  if (auto locked = co_await flows.lock()) locked.remove(id);
}

boost::asio::awaitable<std::optional<OAuthOutcome>> inspect_oauth_flow(OAuthFlows& flows, std::string id) {
  auto locked = co_await flows.lock();
  if (!locked) co_return std::nullopt;
  co_return locked.inspect(id);
}

boost::asio::awaitable<std::optional<OAuthOutcome>> take_oauth_flow(OAuthFlows& flows, std::string id) {
  auto locked = co_await flows.lock();
  if (!locked) co_return std::nullopt;
  co_return locked.take(id);
}

// Sleeps before taking the lock, so other callers are not held up for the whole lifetime. The
// shared pointer keeps the registry alive until the timer ends.
boost::asio::awaitable<void> expire_oauth_flow(std::shared_ptr<OAuthFlows> flows, std::string id) {
  co_await sleep_for(flows->finished_lifetime());
  if (auto locked = co_await flows->lock()) locked.remove_if_finished(id);
}

boost::asio::awaitable<bool> finish_oauth_flow(std::shared_ptr<OAuthFlows> flows, std::string id,
                                               OAuthOutcome outcome) {
  const bool recorded = co_await record_oauth_outcome(*flows, id, std::move(outcome));
  if (recorded) {
    // Copied out beforehand: executor() returns a reference into the registry, and flows is moved
    // from in the call below.
    const auto executor = flows->executor();
    spawn_detached(executor, expire_oauth_flow(std::move(flows), std::move(id)), "oauth flow expiry");
  }
  co_return recorded;
}

// Lookup and removal happen under one lock, so two polls cannot both report the same failure.
boost::asio::awaitable<std::expected<OAuthPoll, std::string>> poll_oauth_flow(OAuthFlows& flows, std::string id) {
  auto locked = co_await flows.lock();
  if (!locked) co_return OAuthPoll::Waiting;
  auto outcome = locked.inspect(id);
  if (!outcome) co_return OAuthPoll::Waiting;
  if (*outcome) co_return OAuthPoll::Ready;
  // A failed flow is answered once: it leaves the registry with its message.
  locked.remove(id);
  // The outcome is a copy made by inspect, so its message outlives the removed entry.
  co_return std::unexpected(std::move(outcome->error()));
}

}  // namespace korvane
