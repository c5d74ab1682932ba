#pragma once
// The MCP server side of one proxy endpoint: answers an outside client's session by itself
// (ping, initialize, the aggregate completion) or by asking the connected servers (lists,
// routed requests, logging level), and records a flow for every request it passes on or fails
// to route.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "jsonrpc/peer.hpp"
#include "proxy/downstream_cancellation.hpp"
#include "proxy/proxy_endpoint.hpp"

namespace korvane {

class McpManager;
class ProxyState;

// One handler serves one MCP session: it keeps what the session's client declared at
// initialize and the tool calls that client may still cancel. Endpoint services therefore make
// a new handler for every session (make_proxy_handler_factory).
class ProxyHandler : public PeerHandler {
 public:
  // `server_id` names the server of a per-server endpoint; none means the aggregate endpoint.
  ProxyHandler(std::optional<std::string> server_id, std::shared_ptr<ProxyState> proxy,
               std::shared_ptr<McpManager> mcp);

  boost::asio::awaitable<std::expected<Json, JsonRpcError>> handle_request(const PeerHandle& peer,
                                                                          JsonRpcRequest request) override;
  // A client's "notifications/cancelled" cancels its pending tool call; every other
  // notification is left alone.
  boost::asio::awaitable<void> handle_notification(const PeerHandle& peer,
                                                   JsonRpcNotification notification) override;

  const HandlerEndpoint& endpoint() const { return endpoint_; }
  // The session's initialize params, once its first initialize request was served.
  std::optional<Json> client_params() const;

 private:
  std::optional<std::string> session_client_name() const;
  std::expected<Json, JsonRpcError> initialize(const PeerHandle& peer, const Json& params);

  HandlerEndpoint endpoint_;
  mutable std::mutex session_mutex_;
  std::optional<Json> client_params_;  // under session_mutex_
  DownstreamCancellation cancellations_;
};

// What an endpoint service calls once per new MCP session.
using ProxyHandlerFactory = std::function<std::shared_ptr<PeerHandler>()>;

ProxyHandlerFactory make_proxy_handler_factory(std::optional<std::string> server_id,
                                               std::shared_ptr<ProxyState> proxy, std::shared_ptr<McpManager> mcp);

// The initialize result of the endpoint: protocol version, capabilities, server information and
// instructions (the per-server ones name the server, or its id once it has no route).
Json get_proxy_server_info(const HandlerEndpoint& endpoint);

}  // namespace korvane
