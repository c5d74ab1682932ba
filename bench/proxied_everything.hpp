#pragma once
// The local proxy in front of an everything server, as the application runs it: an McpManager
// connected over streamable HTTP (server "Everything", so its slug is "everything"), the proxy's
// downstream sink installed, its events drained, and the proxy started with auth "none" on
// 127.0.0.1 at a port the system picks.
#include <expected>
#include <memory>
#include <string>

#include "mcp_client/manager.hpp"
#include "proxy/proxy_state.hpp"
#include "runtime/runtime.hpp"

namespace korvane::bench {

struct ProxiedEverything {
  // The manager's id of the everything connection.
  static constexpr const char* kServerId = "upstream";

  std::shared_ptr<korvane::ProxyState> proxy;
  std::shared_ptr<korvane::McpManager> mcp;
  std::string slug;
  int port = 0;  // the proxy's

  // The proxy's aggregate endpoint, and its endpoint for the everything server alone.
  std::string aggregate_url() const;
  std::string server_url() const { return aggregate_url() + "/" + slug; }
};

class EverythingServer;

// Connects to `upstream` and starts the proxy; the error is the text to print (the server did not
// start, the connection or the proxy failed).
std::expected<ProxiedEverything, std::string> start_proxied_everything(korvane::Runtime& runtime,
                                                                       const EverythingServer& upstream);
// Stops the proxy, then closes the connection.
void stop_proxied_everything(korvane::Runtime& runtime, const ProxiedEverything& proxied);

}  // namespace korvane::bench
