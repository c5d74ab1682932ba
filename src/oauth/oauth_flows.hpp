#pragma once
// The OAuth sign-ins started during this run, keyed by flow id, from just before the
// authorization URL reaches the window until a server save takes the credentials, the user
// cancels, or the finished flow expires. The window learns a flow's progress only by polling.
// One asynchronous mutex guards the whole map, held for single lookups and updates only.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/async_mutex.hpp"
#include "runtime/spawn.hpp"
#include "secrets/secret_bundle.hpp"

namespace korvane {

// How long a finished flow that nobody takes stays.
inline constexpr std::chrono::steady_clock::duration kFinishedOAuthFlowLifetime = std::chrono::seconds(600);

struct OAuthPending {
  // The flow's wait task; absent until the start attaches it.
  std::optional<TaskHandle> wait_task;
};
struct OAuthFailed {
  std::string message;
};
struct OAuthDone {
  OAuthCreds creds;
};
using OAuthFlowState = std::variant<OAuthPending, OAuthFailed, OAuthDone>;

// How a flow ended: its credentials, or the message that says why not.
using OAuthOutcome = std::expected<OAuthCreds, std::string>;

class OAuthFlows;

// The map while the registry's lock is held. Each call is one map operation; a caller may make a
// few in a row (look up, then take) but never waits for anything else while holding this.
class LockedOAuthFlows {
 public:
  LockedOAuthFlows() = default;
  // False when the wait for the lock was cancelled; then no operation may be called.
  explicit operator bool() const { return static_cast<bool>(guard_); }

  // A new Pending entry without a wait task (an entry of the same id is replaced).
  void register_flow(std::string id);
  // Stores the handle on a Pending entry; otherwise the handle is released and nothing changes.
  void attach_wait_task(const std::string& id, TaskHandle wait_task);
  // Replaces the entry's state, whatever it is, without aborting anything; false when absent.
  bool record_outcome(const std::string& id, OAuthOutcome outcome);
  // Removes the entry; a Pending one with a wait task has that task aborted.
  void remove(const std::string& id);
  // Removes the entry when it has finished; a Pending entry stays. True when removed.
  bool remove_if_finished(const std::string& id);
  // Nothing for an absent or Pending entry; a copy of the outcome otherwise.
  std::optional<OAuthOutcome> inspect(const std::string& id) const;
  // Nothing for an absent or Pending entry (which stays); otherwise the entry is removed.
  std::optional<OAuthOutcome> take(const std::string& id);

 private:
  friend class OAuthFlows;
  LockedOAuthFlows(AsyncMutex::Guard guard, std::unordered_map<std::string, OAuthFlowState>* flows)
      : guard_(std::move(guard)), flows_(flows) {}
  AsyncMutex::Guard guard_;
  std::unordered_map<std::string, OAuthFlowState>* flows_ = nullptr;
};

class OAuthFlows {
 public:
  explicit OAuthFlows(boost::asio::any_io_executor executor,
                      std::chrono::steady_clock::duration finished_lifetime = kFinishedOAuthFlowLifetime);
  OAuthFlows(const OAuthFlows&) = delete;
  OAuthFlows& operator=(const OAuthFlows&) = delete;

  boost::asio::awaitable<LockedOAuthFlows> lock();

  const boost::asio::any_io_executor& executor() const { return executor_; }
  std::chrono::steady_clock::duration finished_lifetime() const { return finished_lifetime_; }

 private:
  boost::asio::any_io_executor executor_;
  std::chrono::steady_clock::duration finished_lifetime_;
  AsyncMutex mutex_;
  std::unordered_map<std::string, OAuthFlowState> flows_;
};

// Each of these takes the lock for one operation and releases it before returning. A caller
// whose wait for the lock is cancelled gets the answer for an absent flow.
boost::asio::awaitable<void> register_oauth_flow(OAuthFlows& flows, std::string id);
boost::asio::awaitable<void> attach_wait_task(OAuthFlows& flows, std::string id, TaskHandle wait_task);
boost::asio::awaitable<bool> record_oauth_outcome(OAuthFlows& flows, std::string id, OAuthOutcome outcome);
boost::asio::awaitable<void> remove_oauth_flow(OAuthFlows& flows, std::string id);
boost::asio::awaitable<std::optional<OAuthOutcome>> inspect_oauth_flow(OAuthFlows& flows, std::string id);
boost::asio::awaitable<std::optional<OAuthOutcome>> take_oauth_flow(OAuthFlows& flows, std::string id);

// Waits the registry's finished-flow lifetime, then removes the flow unless it is still Pending.
boost::asio::awaitable<void> expire_oauth_flow(std::shared_ptr<OAuthFlows> flows, std::string id);

// The end of a wait task: records the outcome and, when the flow was still registered, starts
// its expiry as a detached task once the lock is released. False when the flow was cancelled
// meanwhile (the outcome is discarded).
boost::asio::awaitable<bool> finish_oauth_flow(std::shared_ptr<OAuthFlows> flows, std::string id,
                                               OAuthOutcome outcome);

enum class OAuthPoll {
  Waiting,  // no such flow, or no outcome yet
  Ready,    // credentials wait for a server save; the flow stays
};

// What the window's poll learns in one step: a failed flow is removed and its message returned
// as the error.
boost::asio::awaitable<std::expected<OAuthPoll, std::string>> poll_oauth_flow(OAuthFlows& flows, std::string id);

}  // namespace korvane
