#pragma once
// The watch kept on every registered connection: a ping right away and then after each pause,
// its latency reported to the window, and the connection dropped after repeated failures.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace korvane {

class McpManager;

struct HealthMonitorOptions {
  // Pause after each check that does not end the monitor.
  std::chrono::steady_clock::duration interval = std::chrono::seconds(30);
  // Limit on one ping, from sending it to its answer.
  std::chrono::steady_clock::duration ping_timeout = std::chrono::seconds(10);
  // Consecutive failed checks that end the connection.
  std::uint32_t failure_threshold = 3;
};

// Runs until the server id has no registered connection at the start of a check, until it has
// removed the connection after `failure_threshold` failures in a row, or until it is aborted.
boost::asio::awaitable<void> run_health_monitor(std::shared_ptr<McpManager> manager, std::string server_id,
                                                HealthMonitorOptions options);

// "ping timed out after {}s" with the limit's whole seconds.
std::string ping_timeout_detail(std::chrono::steady_clock::duration limit);

// Milliseconds since 1970-01-01, 0 when the clock is set before it.
std::uint64_t unix_time_ms();

}  // namespace korvane
