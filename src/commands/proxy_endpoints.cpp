/*
 * Derives both the window's endpoint list and the proxy's live routes from one table builder, fed
 * with the configured servers and the live connection ids. build_proxy_endpoints only computes
 * from its arguments, while sync_proxy_endpoints gathers them from the application state, installs
 * the routes and then announces the change.
 */
#include "commands/proxy_endpoints.hpp"

#include <algorithm>

#include "commands/server_live_side.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/route_table.hpp"
#include "proxy/status_notice.hpp"

namespace korvane {

std::vector<ProxyEndpoint> build_proxy_endpoints(std::span<const ServerConfig> servers,
                                                 std::span<const std::string> connected_ids) {
  // The route table's own builder, so the window shows exactly the slugs the proxy serves.
  const std::vector<ProxyRoute> routes = build_endpoint_table(servers, connected_ids);
  // With no servers there are no routes, so the aggregate shows as disconnected.
  const bool any_connected =
      std::ranges::any_of(routes, [](const ProxyRoute& route) { return route.status == kRouteConnected; });

  std::vector<ProxyEndpoint> endpoints;
  // One more than the routes, for the aggregate: three servers give four endpoints.
  endpoints.reserve(routes.size() + 1);
  endpoints.push_back(ProxyEndpoint{
      .server_id = std::nullopt,
      .name = std::string(kAggregateEndpointName),
      .slug = "",
      .path = std::string(kEndpointPathPrefix),
      .status = std::string(any_connected ? kRouteConnected : kRouteDisconnected),
      .transport_label = std::nullopt,
  });
  for (const ProxyRoute& route : routes) {
    // A route with slug "files" gets the path "/mcp/files"; the aggregate's empty slug leaves the
    // bare "/mcp/".
    endpoints.push_back(ProxyEndpoint{
        .server_id = route.server_id,
        .name = route.name,
        .slug = route.slug,
        .path = std::string(kEndpointPathPrefix) + route.slug,
        .status = route.status,
        .transport_label = route.transport_label,
    });
  }
  return endpoints;
}

boost::asio::awaitable<void> sync_proxy_endpoints(AppState& state) {
  std::vector<ServerConfig> servers;
  {
    auto data = state.data.lock();
    servers = data->servers;
  }
  // Awaited with the data lock released, since a blocking mutex held across a suspension could
  // stall other threads and be unlocked on the wrong one.
  const std::vector<std::string> connected_ids = co_await live_connection_ids(state);
  set_proxy_routes(*state.proxy, build_endpoint_table(servers, connected_ids));
  // The console's endpoint list comes from the status, which the window fetches on this event.
  announce_proxy_change(state.proxy->executor(), state.proxy);
}

}  // namespace korvane
