/*
 * Each check asks the manager for the peer registered at that moment, pings it, and turns the
 * outcome into events and log lines. A reply stores the latency and clears the run of failures; a
 * failure counts only if the same peer is still registered. Below the threshold the loop reports
 * and waits for the next check; at the threshold it has the manager remove the connection and
 * ends.
 */
#include "mcp_client/health_monitor.hpp"

#include <boost/asio/this_coro.hpp>

#include "mcp_client/manager.hpp"
#include "runtime/timeout.hpp"
#include "telemetry/logging.hpp"

namespace korvane {

namespace asio = boost::asio;

std::string ping_timeout_detail(std::chrono::steady_clock::duration limit) {
  // The cast cuts off fractions: a limit of 2500 ms reads as 2s, and one below a second as 0s.
  return "ping timed out after " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s";
}

std::uint64_t unix_time_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A negative count would wrap to a huge value in the unsigned result.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

constexpr std::string_view kHealthLogTarget = "mcp_korvane::mcp::health";

// The latency in whole milliseconds, or the failure's detail.
asio::awaitable<std::expected<std::uint64_t, std::string>> ping_once(const PeerHandle& peer,
                                                                     std::chrono::steady_clock::duration limit) {
  // The steady clock keeps a change of the system time during the ping out of the latency.
  const auto started = std::chrono::steady_clock::now();
  auto outcome = co_await peer.request("ping", Json::object(), RequestOptions{limit});
  if (!outcome) {
    if (std::holds_alternative<ServiceError::Timeout>(outcome.error().kind)) {
      co_return std::unexpected(ping_timeout_detail(limit));
    }
    co_return std::unexpected(outcome.error().message());
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  co_return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

asio::awaitable<void> run_health_monitor(std::shared_ptr<McpManager> manager, std::string server_id,
                                         HealthMonitorOptions options) {
  std::uint32_t failures = 0;
  bool first_check = true;
  for (;;) {
    auto peer = co_await manager->get_peer(server_id);
    if (!peer) co_return;  // closed or replaced by someone else
    auto outcome = co_await ping_once(*peer, options.ping_timeout);
    if (outcome) {
      manager->store_latency(server_id, *outcome);
      if (failures != 0)
        log_event(LogLevel::Info, kHealthLogTarget, "server health restored",
                  OrderedJson{{"server_id", server_id}, {"latency_ms", *outcome}});
      // In a steady healthy run only the health event below goes out; this one marks the first
      // success and each recovery.
      if (failures != 0 || first_check) manager->emit_mcp_event(McpStatusEvent{server_id, "connected", std::nullopt});
      failures = 0;
      first_check = false;
      manager->emit_mcp_event(McpHealthEvent{server_id, *outcome, unix_time_ms()});
    } else {
      // A ping that failed because the connection was closed or replaced meanwhile says nothing
      // about the server: the window must not see a closed connection as degraded.
      auto current = co_await manager->get_peer(server_id);
      if (!current || !(*current == *peer)) co_return;
      ++failures;
      // With a threshold of 3, failures 1 and 2 report degraded and failure 3 takes the other
      // branch; with 1, the first failure does.
      if (failures < options.failure_threshold) {
        log_event(LogLevel::Warn, kHealthLogTarget, "server health degraded",
                  OrderedJson{{"server_id", server_id}, {"failures", failures}, {"detail", outcome.error()}});
        manager->emit_mcp_event(McpStatusEvent{server_id, "degraded", outcome.error()});
      } else {
        log_event(LogLevel::Error, kHealthLogTarget, "server unhealthy, connection closed",
                  OrderedJson{{"server_id", server_id}, {"failures", failures}, {"detail", outcome.error()}});
        manager->emit_mcp_event(McpStatusEvent{server_id, "error", outcome.error()});
        co_await manager->remove_failed_connection(server_id);
        co_return;
      }
    }
    *peer = PeerHandle{};
    // The handle was reset above so that the coroutine does not hold the old peer through the
    // pause; the next round looks it up anew.
    co_await sleep_for(options.interval);
  }
}

}  // namespace korvane
