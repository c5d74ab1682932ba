/*
 * Builds the factory for endpoints' session handlers; it keeps its own shared pointers, so it can
 * serve several endpoints.
 */
#include "proxy/endpoint_handlers.hpp"

#include "proxy/proxy_handler.hpp"

namespace korvane {

EndpointHandlerFactory proxy_endpoint_handlers(std::shared_ptr<ProxyState> proxy, std::shared_ptr<McpManager> mcp) {
  return [proxy = std::move(proxy), mcp = std::move(mcp)](const std::optional<std::string>& server_id) {
    return make_proxy_handler_factory(server_id, proxy, mcp);
  };
}

}  // namespace korvane
