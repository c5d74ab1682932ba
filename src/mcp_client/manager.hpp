#pragma once
// The MCP client manager: the registry of live connections with their health monitors, the last
// ping latency per server, the event sender, the hooks every connection hands its server's
// messages on to, the run registry and the progress tokens of the application's own tool runs.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mcp_client/client_hooks.hpp"
#include "mcp_client/events.hpp"
#include "mcp_client/health_monitor.hpp"
#include "mcp_client/mcp_error.hpp"
#include "jsonrpc/peer.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/spawn.hpp"

namespace korvane {

// A tool run of the application: the connection it was sent on and its request id.
struct RunningCall {
  PeerHandle peer;
  JsonRpcId request_id;
};

class McpClientService;

// One live connection of the registry.
struct McpConnection {
  std::shared_ptr<McpClientService> service;
  std::string transport_label;  // "stdio" or "http"
  TaskHandle health_task;
};

// The failure of a connect whose server was disconnected, edited or deleted while it ran.
McpError abandoned_connect_error(const std::string& server_id);

class McpManager : public std::enable_shared_from_this<McpManager> {
 public:
  // The health settings given to the monitor of every connection registered later.
  explicit McpManager(HealthMonitorOptions health = {});
  ~McpManager();

  // Makes the connection the live one of `server_id` and starts its health monitor; an earlier
  // connection of the id is ended in the background. With `expected_generation` the connection
  // is refused (and ended before this returns) when the server was closed, deleted or edited
  // since that generation was read: a handshake that outlived its server must not come back.
  // True when the connection was registered.
  boost::asio::awaitable<bool> register_connection(std::string server_id, std::shared_ptr<McpClientService> service,
                                                   std::string transport_label,
                                                   std::optional<std::uint64_t> expected_generation = std::nullopt);
  // Removes the connection, stops its monitor and waits until it has ended. Always succeeds;
  // also moves the server to a new generation, so a connect still in flight is refused.
  boost::asio::awaitable<std::expected<void, McpError>> close_connection(std::string server_id);
  // For a server that is deleted or edited: connects begun before this are refused.
  boost::asio::awaitable<void> bump_connection_generation(std::string server_id);
  // Read by a connect before it starts, handed to register_connection at its end.
  std::uint64_t connection_generation(const std::string& server_id) const;

  boost::asio::awaitable<std::expected<PeerHandle, McpError>> get_peer(std::string server_id);
  boost::asio::awaitable<std::optional<std::string>> connection_transport_label(std::string server_id);
  boost::asio::awaitable<std::vector<std::string>> connected_server_ids();

  // Reports the last ping latency (0 before any) with the current time as the catalog's sync time.
  void mark_catalog_synced(const std::string& server_id);
  std::optional<std::uint64_t> last_latency_ms(const std::string& server_id) const;

  // The health monitor's side of the registry.
  void store_latency(const std::string& server_id, std::uint64_t latency_ms);
  // Removes the connection after its monitor gave up on it; the connection ends on a task of
  // its own and the monitor's handle is dropped without aborting it.
  boost::asio::awaitable<void> remove_failed_connection(std::string server_id);

  void set_event_sender(ChannelSender<McpEvent> sender);
  // Dropped silently while no sender is installed or the receiver is gone.
  void emit_mcp_event(McpEvent event);

  void set_client_hooks(std::shared_ptr<McpClientHooks> hooks);
  std::shared_ptr<McpClientHooks> client_hooks() const;

  // The steps of a tool run, in the order the tool call takes them.
  void add_own_progress_token(const std::string& token);
  void register_run(const std::string& run_token, RunningCall call);
  std::optional<RunningCall> find_run(const std::string& run_token) const;
  void release_run(const std::string& run_token);

  bool is_run_token(const std::string& token) const;
  bool is_own_progress_token(const std::string& token) const;

 private:
  // The registry lock is built on first use, on the executor of its first caller.
  AsyncMutex& registry_lock(const boost::asio::any_io_executor& executor);

  HealthMonitorOptions health_options_;
  std::once_flag registry_lock_once_;
  std::unique_ptr<AsyncMutex> registry_lock_;
  std::unordered_map<std::string, McpConnection> connections_;  // under the registry lock
  mutable std::mutex latencies_mutex_;
  std::unordered_map<std::string, std::uint64_t> latencies_;
  mutable std::mutex generations_mutex_;
  std::unordered_map<std::string, std::uint64_t> generations_;
  mutable std::mutex event_sender_mutex_;
  ChannelSender<McpEvent> event_sender_;
  mutable std::mutex hooks_mutex_;
  std::shared_ptr<McpClientHooks> client_hooks_;
  mutable std::mutex runs_mutex_;
  std::unordered_map<std::string, RunningCall> runs_;
  mutable std::mutex own_tokens_mutex_;
  std::unordered_set<std::string> own_progress_tokens_;
};

}  // namespace korvane
