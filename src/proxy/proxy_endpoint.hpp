#pragma once
// What every request branch of the proxy's MCP handler needs of its endpoint, and of the
// downstream request it serves.
#include <memory>
#include <optional>
#include <string>

#include "jsonrpc/peer.hpp"
#include "proxy/downstream_cancellation.hpp"
#include "proxy/request_flow.hpp"

namespace korvane {

class McpManager;
class ProxyState;

struct HandlerEndpoint {
  std::optional<std::string> server_id;  // a per-server endpoint's server; none on the aggregate one
  std::shared_ptr<ProxyState> proxy;
  std::shared_ptr<McpManager> mcp;

  bool is_aggregate() const { return !server_id; }
  FlowEndpoint flow_endpoint() const { return {proxy, server_id}; }
};

// The downstream side of one request: the client's session and what the session recorded.
struct DownstreamRequest {
  PeerHandle peer;
  std::optional<std::string> client_name;  // clientInfo.name of the session's initialize
  CancelSignal cancelled;                  // raised when the client cancels this request
};

// Opens the request's flow with the session's client label.
template <class Params>
PendingFlow open_proxy_flow(const HandlerEndpoint& endpoint, const DownstreamRequest& request, std::string method,
                            const Params& params) {
  return open_request_flow(endpoint.flow_endpoint(), request.client_name, std::move(method), params);
}

}  // namespace korvane
