#pragma once
// How an endpoint's MCP service gets a request handler for each new session.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvane {

class McpManager;
class PeerHandler;
class ProxyState;

// Called once per new MCP session of an endpoint.
using SessionHandlerFactory = std::function<std::shared_ptr<PeerHandler>()>;

// Gives the session factory of one endpoint: none for the aggregate endpoint, else the server id.
using EndpointHandlerFactory = std::function<SessionHandlerFactory(const std::optional<std::string>& server_id)>;

// The proxy's own request handler, a new one for every session, on every endpoint.
EndpointHandlerFactory proxy_endpoint_handlers(std::shared_ptr<ProxyState> proxy, std::shared_ptr<McpManager> mcp);

}  // namespace korvane
