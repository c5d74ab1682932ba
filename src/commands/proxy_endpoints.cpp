#include "commands/proxy_endpoints.hpp"

#include "commands/server_live_side.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/route_table.hpp"

namespace korvane {

boost::asio::awaitable<void> sync_proxy_endpoints(AppState& state) {
  std::vector<ServerConfig> servers;
  {
    auto data = state.data.lock();
    servers = data->servers;
  }
  const std::vector<std::string> connected_ids = co_await live_connection_ids(state);
  set_proxy_routes(*state.proxy, build_endpoint_table(servers, connected_ids));
}

}  // namespace korvane
