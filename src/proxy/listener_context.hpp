#pragma once
// What one start of the proxy shares between its accept loop, its connections and their
// requests. A new start has a new context, so services and sessions never outlive their start.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mcp_server/streamable_http_server.hpp"
#include "proxy/endpoint_handlers.hpp"
#include "proxy/short_lock.hpp"
#include "runtime/cancellation_token.hpp"
#include "telemetry/repeated_warning.hpp"

namespace korvane {

class McpManager;
class ProxyState;

struct ListenerContext {
  ListenerContext(std::shared_ptr<ProxyState> proxy_state, std::shared_ptr<McpManager> mcp_manager,
                  CancellationToken shutdown_token, bool auth_required, bool beyond_loopback,
                  EndpointHandlerFactory endpoint_handlers, StreamableHttpServerConfig service_defaults = {})
      : proxy(std::move(proxy_state)),
        mcp(std::move(mcp_manager)),
        shutdown(std::move(shutdown_token)),
        require_auth(auth_required),
        non_loopback(beyond_loopback),
        handlers(std::move(endpoint_handlers)),
        services(std::move(service_defaults)) {}

  // Keyed by server id; none is the aggregate endpoint. Filled on first use, never emptied.
  ShortLock<std::map<std::optional<std::string>, StreamableHttpService>> service_cache;
  std::shared_ptr<ProxyState> proxy;
  std::shared_ptr<McpManager> mcp;
  CancellationToken shutdown;  // a clone of the start's token
  bool require_auth;           // the start's auth is exactly "bearer"
  bool non_loopback;           // the start's host mode is anything but "loopback"
  EndpointHandlerFactory handlers;
  // Each endpoint's service starts from this (the start adds the shutdown token and the Host
  // list); its copies share one budget, so the sessions of every endpoint are bounded together.
  StreamableHttpServerConfig services;
  // Every server we reach over HTTP sees the marker of our own requests; one beyond loopback
  // could send it back as often as it likes.
  RepeatedWarning looped_requests{"proxy: {} more requests from this program itself were refused"};
};

}  // namespace korvane
