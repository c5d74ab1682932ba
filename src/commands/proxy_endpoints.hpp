#pragma once
// The proxy's endpoints as the window lists them, and the route table kept in step with the
// configured servers and the live connections. Both come from the same slugs.
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "records/proxy_config.hpp"

namespace korvane {

inline constexpr std::string_view kAggregateEndpointName = "All servers";
inline constexpr std::string_view kEndpointPathPrefix = "/mcp/";

// The aggregate endpoint first, then one per server in list order. A server is "connected" when
// its id is byte-equal to one of `connected_ids`; the aggregate when any configured server is, so
// live ids of no configured server (a connection test's) do not count. Never fails.
std::vector<ProxyEndpoint> build_proxy_endpoints(std::span<const ServerConfig> servers,
                                                 std::span<const std::string> connected_ids);

// Copies the servers under the data lock, reads the live connections after releasing it, installs
// the table whether or not the proxy runs, and tells the window the status changed. Never fails.
boost::asio::awaitable<void> sync_proxy_endpoints(AppState& state);

}  // namespace korvane
