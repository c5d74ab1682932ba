#include "commands/proxy_status.hpp"

#include "commands/proxy_endpoints.hpp"
#include "commands/server_live_side.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/token_mask.hpp"

namespace korvane {
namespace {

// The mask is made under the secrets lock so the full token never outlives it here; a read
// error is dropped without a word, the window just shows no token.
std::optional<std::string> stored_token_mask(AppState& state) {
  auto store = state.secrets.lock();
  auto stored = get_server_secrets(*store, kProxySecretsId);
  if (!stored || !*stored || !(*stored)->bearer_token) return std::nullopt;
  return mask_proxy_token(*(*stored)->bearer_token);
}

}  // namespace

boost::asio::awaitable<ProxyStatus> proxy_status_snapshot(AppState& state) {
  ProxyStatus status;
  std::vector<ServerConfig> servers;
  {
    auto data = state.data.lock();
    status.config = data->proxy;
    servers = data->servers;
  }
  status.running = co_await is_proxy_running(*state.proxy);
  const std::optional<ProxyAddress> address = get_proxy_address(*state.proxy);
  if (status.running && address) {
    status.host = address->host;
    status.port = address->port;
  } else {
    status.host = proxy_bind_host(status.config);
    status.port = status.config.port;
  }
  const std::vector<std::string> connected_ids = co_await live_connection_ids(state);
  status.token_masked = stored_token_mask(state);
  status.endpoints = build_proxy_endpoints(servers, connected_ids);
  status.clients = list_downstream_clients(*state.proxy);
  co_return status;
}

}  // namespace korvane
