#pragma once
// How an endpoint's MCP service gets a request handler for each new session.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvane {

class PeerHandler;

// Called once per new MCP session of an endpoint.
using SessionHandlerFactory = std::function<std::shared_ptr<PeerHandler>()>;

// Gives the session factory of one endpoint: none for the aggregate endpoint, else the server id.
using EndpointHandlerFactory = std::function<SessionHandlerFactory(const std::optional<std::string>& server_id)>;

}  // namespace korvane
