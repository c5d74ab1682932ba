/*
 * Keeps one live connection per server id and ends those that are replaced, closed or given up on.
 * A connect reads the generation first and hands it to the registration at its end; a close or a
 * bump raises that number in between, so a late handshake is turned away. Coroutines that touch
 * the connections take the registry lock and do not hold it while they wait for a connection to
 * end. Latencies, generations, the sender, the hooks, runs and tokens have plain mutexes of their
 * own, which are not held across a co_await.
 */
#include "mcp_client/manager.hpp"

#include <boost/asio/this_coro.hpp>

#include "mcp_client/client_service.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

// Ends a connection that has left the registry without making anybody wait for it.
void end_in_background(const asio::any_io_executor& executor, std::shared_ptr<McpClientService> service,
                       const std::string& server_id) {
  if (!service) return;
  // The lambda captures nothing and takes the service as a parameter, so the coroutine frame owns
  // it until the connection has ended; a capture would die with the temporary lambda.
  spawn_detached(
      executor, [](std::shared_ptr<McpClientService> s) -> asio::awaitable<void> { co_await s->cancel_and_wait(); }(
                    std::move(service)),
      "end connection " + server_id);
}

}  // namespace

McpError abandoned_connect_error(const std::string& server_id) {
  return McpError::transport("connection to " + server_id + " abandoned: the server was disconnected, edited or deleted while connecting");
}

McpManager::McpManager(HealthMonitorOptions health) : health_options_(health) {}

McpManager::~McpManager() = default;

AsyncMutex& McpManager::registry_lock(const asio::any_io_executor& executor) {
  std::call_once(registry_lock_once_, [&] { registry_lock_ = std::make_unique<AsyncMutex>(executor); });
  return *registry_lock_;
}

asio::awaitable<bool> McpManager::register_connection(std::string server_id, std::shared_ptr<McpClientService> service,
                                                      std::string transport_label,
                                                      std::optional<std::uint64_t> expected_generation) {
  auto executor = co_await asio::this_coro::executor;
  std::optional<McpConnection> replaced;
  {
    auto guard = co_await registry_lock(executor).lock();
    // Compared under the same lock that close and bump hold while they raise the number, so
    // neither can slip between this check and the insertion. Example: a connect reads 0, a close
    // raises it to 1, and 1 == 0 refuses the registration.
    const bool current = guard && (!expected_generation || connection_generation(server_id) == *expected_generation);
    if (current) {
      // Spawned under the lock, so the monitor's first lookup finds this entry.
      auto health = spawn_abortable(executor, run_health_monitor(shared_from_this(), server_id, health_options_),
                                    "health monitor " + server_id);
      McpConnection entry{service, std::move(transport_label), std::move(health)};
      // try_emplace leaves its argument untouched when the id is already present, so the entry can
      // still be moved into the slot below; emplace gives no such promise.
      auto [it, inserted] = connections_.try_emplace(server_id, std::move(entry));
      if (!inserted) {
        replaced = std::move(it->second);
        it->second = std::move(entry);
        // Aborted under the lock: it can never act on the entry that replaced its own.
        replaced->health_task.abort();
      }
    }
    if (!current) {
      guard = {};
      co_await service->cancel_and_wait();
      co_return false;
    }
  }
  if (replaced) end_in_background(executor, std::move(replaced->service), server_id);
  co_return true;
}

asio::awaitable<std::expected<void, McpError>> McpManager::close_connection(std::string server_id) {
  auto executor = co_await asio::this_coro::executor;
  std::optional<McpConnection> removed;
  {
    auto guard = co_await registry_lock(executor).lock();
    {
      std::lock_guard lock(generations_mutex_);
      // Raised even when no connection is registered, since a connect may still be in flight. A
      // missing id starts at 0, so its first close gives 1.
      ++generations_[server_id];
    }
    // Taking the node out under the lock gives this call sole charge of the entry: of two closes
    // at once, the second finds nothing and returns success without waiting.
    if (auto node = connections_.extract(server_id)) removed = std::move(node.mapped());
  }
  if (!removed) co_return std::expected<void, McpError>{};
  removed->health_task.abort();
  {
    std::lock_guard lock(latencies_mutex_);
    latencies_.erase(server_id);
  }
  if (removed->service) co_await removed->service->cancel_and_wait();
  co_return std::expected<void, McpError>{};
}

asio::awaitable<void> McpManager::bump_connection_generation(std::string server_id) {
  auto executor = co_await asio::this_coro::executor;
  // Under the registry lock, so a registration compares either before or after the bump.
  auto guard = co_await registry_lock(executor).lock();
  std::lock_guard lock(generations_mutex_);
  ++generations_[server_id];
}

std::uint64_t McpManager::connection_generation(const std::string& server_id) const {
  std::lock_guard lock(generations_mutex_);
  auto it = generations_.find(server_id);
  return it == generations_.end() ? 0 : it->second;
}

asio::awaitable<std::expected<PeerHandle, McpError>> McpManager::get_peer(std::string server_id) {
  auto executor = co_await asio::this_coro::executor;
  auto guard = co_await registry_lock(executor).lock();
  auto it = connections_.find(server_id);
  // An empty guard, one that holds no lock, is answered like an unknown id.
  if (!guard || it == connections_.end()) co_return std::unexpected(McpError::not_connected(std::move(server_id)));
  co_return it->second.service->peer();
}

asio::awaitable<std::optional<std::string>> McpManager::connection_transport_label(std::string server_id) {
  auto executor = co_await asio::this_coro::executor;
  auto guard = co_await registry_lock(executor).lock();
  auto it = connections_.find(server_id);
  if (!guard || it == connections_.end()) co_return std::nullopt;
  co_return it->second.transport_label;
}

asio::awaitable<std::vector<std::string>> McpManager::connected_server_ids() {
  auto executor = co_await asio::this_coro::executor;
  auto guard = co_await registry_lock(executor).lock();
  std::vector<std::string> ids;
  if (!guard) co_return ids;
  ids.reserve(connections_.size());
  for (const auto& [id, connection] : connections_) ids.push_back(id);
  co_return ids;
}

void McpManager::mark_catalog_synced(const std::string& server_id) {
  const std::uint64_t latency = last_latency_ms(server_id).value_or(0);
  emit_mcp_event(McpHealthEvent{server_id, latency, unix_time_ms()});
}

std::optional<std::uint64_t> McpManager::last_latency_ms(const std::string& server_id) const {
  std::lock_guard lock(latencies_mutex_);
  auto it = latencies_.find(server_id);
  if (it == latencies_.end()) return std::nullopt;
  return it->second;
}

void McpManager::store_latency(const std::string& server_id, std::uint64_t latency_ms) {
  std::lock_guard lock(latencies_mutex_);
  latencies_.insert_or_assign(server_id, latency_ms);
}

// Leaves the generation alone, unlike close_connection, so a reconnect already in flight may still
// register.
asio::awaitable<void> McpManager::remove_failed_connection(std::string server_id) {
  auto executor = co_await asio::this_coro::executor;
  auto guard = co_await registry_lock(executor).lock();
  if (!guard) co_return;
  auto node = connections_.extract(server_id);
  if (!node) co_return;
  {
    std::lock_guard lock(latencies_mutex_);
    latencies_.erase(server_id);
  }
  // Not awaited, because the registry lock is still held here.
  end_in_background(executor, std::move(node.mapped().service), server_id);
  // The handle in the entry is the calling monitor's own: dropped, not aborted.
}

void McpManager::set_event_sender(ChannelSender<McpEvent> sender) {
  std::lock_guard lock(event_sender_mutex_);
  event_sender_ = std::move(sender);
}

void McpManager::emit_mcp_event(McpEvent event) {
  // Held through the send, so the old sender is no longer used once set_event_sender has returned.
  std::lock_guard lock(event_sender_mutex_);
  event_sender_.send(std::move(event));
}

void McpManager::set_client_hooks(std::shared_ptr<McpClientHooks> hooks) {
  std::lock_guard lock(hooks_mutex_);
  client_hooks_ = std::move(hooks);
}

std::shared_ptr<McpClientHooks> McpManager::client_hooks() const {
  std::lock_guard lock(hooks_mutex_);
  // The caller gets shared ownership, so the hooks outlive a replacement made while they are in
  // use.
  return client_hooks_;
}

void McpManager::add_own_progress_token(const std::string& token) {
  std::lock_guard lock(own_tokens_mutex_);
  own_progress_tokens_.insert(token);
}

void McpManager::register_run(const std::string& run_token, RunningCall call) {
  std::lock_guard lock(runs_mutex_);
  runs_.insert_or_assign(run_token, std::move(call));
}

std::optional<RunningCall> McpManager::find_run(const std::string& run_token) const {
  std::lock_guard lock(runs_mutex_);
  auto it = runs_.find(run_token);
  if (it == runs_.end()) return std::nullopt;
  // A copy, usable after the lock is gone and even after the run is released.
  return it->second;
}

// Undoes both add_own_progress_token and register_run. The two mutexes are taken one after the
// other, not nested, and erasing an absent token does nothing, so a run that was never registered
// can be released too.
void McpManager::release_run(const std::string& run_token) {
  {
    std::lock_guard lock(runs_mutex_);
    runs_.erase(run_token);
  }
  std::lock_guard lock(own_tokens_mutex_);
  own_progress_tokens_.erase(run_token);
}

bool McpManager::is_run_token(const std::string& token) const {
  std::lock_guard lock(runs_mutex_);
  return runs_.contains(token);
}

bool McpManager::is_own_progress_token(const std::string& token) const {
  std::lock_guard lock(own_tokens_mutex_);
  return own_progress_tokens_.contains(token);
}

}  // namespace korvane
