#pragma once
// Starting and stopping the local proxy's HTTP listener. One start makes one listener, one
// listener context and one shutdown token; a stop cancels that token, which ends the accept
// loop, every connection of the start and every MCP session of its endpoint services.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http_server/http_server_message.hpp"
#include "mcp_server/streamable_http_server.hpp"
#include "proxy/endpoint_handlers.hpp"
#include "records/proxy_config.hpp"
#include "records/server_config.hpp"

namespace korvane {

class McpManager;
class ProxyState;

// What a start takes from the application data: copies made by the caller under the data lock,
// which is released before the start is awaited.
struct ProxyStartSettings {
  ProxyConfig config;
  std::vector<ServerConfig> servers;
};

// Gives the access token of a "bearer" start: the stored one, or a new one stored first (the
// token operation of the reveal command). Its error text becomes the start's error unchanged.
using ProxyTokenSource = std::function<std::expected<std::string, std::string>()>;

struct ProxyListenerOptions {
  // Makes each endpoint's per-session request handlers; the proxy's own handler by default.
  EndpointHandlerFactory handlers;
  // The pause after a failed accept before the loop accepts again.
  std::chrono::milliseconds accept_retry_pause{100};
  // Connections served at once; one more closes the connection idle the longest, or is answered
  // 503 and closed when every connection has a request in progress.
  std::size_t max_connections = 512;
  // Time-outs and the body limit of each connection.
  HttpConnectionLimits limits;
  // The endpoints' MCP services (session idle time, what sessions keep for their clients).
  StreamableHttpServerConfig services;
};

// Starts the proxy with `settings`. The error is the text the calling command answers: the token
// source's text, "proxy is already running", "port {} is already in use", "failed to bind
// {}:{}: {}" or the text of an unreadable local address. A failed start changes nothing and
// sends no event; a successful one replaces the route table, live token and listen address and
// sends the running status.
boost::asio::awaitable<std::expected<void, std::string>> start_proxy(std::shared_ptr<ProxyState> proxy,
                                                                    std::shared_ptr<McpManager> mcp,
                                                                    ProxyStartSettings settings,
                                                                    ProxyTokenSource obtain_token,
                                                                    ProxyListenerOptions options = {});

// Stops a running proxy and waits until its listening socket is closed; always sends the
// stopped status with the last listen address (127.0.0.1:8787 before any start). Never fails.
boost::asio::awaitable<void> stop_proxy(std::shared_ptr<ProxyState> proxy);

// is_proxy_running (proxy_state.hpp) answers whether a start's listener is in the running slot.

}  // namespace korvane
