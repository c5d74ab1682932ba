#pragma once
// Progress of forwarded tool calls goes back only to the session that asked for it. Clients pick
// their progress tokens freely (SDK clients use their request id, so two new clients both use 1),
// so a forwarded call carries a token of the proxy's own upstream, and the server's progress for
// that token is handed back under the client's token to the client's session alone.
#include <optional>
#include <string>

#include "jsonrpc/peer.hpp"

namespace korvane {

class ProxyState;

struct ProgressRoute {
  PeerHandle client;  // the downstream session that made the request
  Json token;         // the progress token the client chose
};

// Holds one route while its request is forwarded; the route goes when it does.
class ProgressRouteGuard {
 public:
  ProgressRouteGuard(ProxyState& proxy, std::string upstream_token) : proxy_(&proxy), token_(std::move(upstream_token)) {}
  ProgressRouteGuard(ProgressRouteGuard&& other) noexcept
      : proxy_(std::exchange(other.proxy_, nullptr)), token_(std::move(other.token_)) {}
  ProgressRouteGuard(const ProgressRouteGuard&) = delete;
  ProgressRouteGuard& operator=(const ProgressRouteGuard&) = delete;
  ProgressRouteGuard& operator=(ProgressRouteGuard&&) = delete;
  ~ProgressRouteGuard();

 private:
  ProxyState* proxy_;
  std::string token_;
};

// When the upstream params carry "_meta.progressToken", replaces it with a token of the proxy's
// own and routes that token's progress to `client`.
std::optional<ProgressRouteGuard> route_progress_of(ProxyState& proxy, Json& upstream_params, const PeerHandle& client);

// Hands progress for a routed token to its session, under the client's own token, queued at
// once so that it goes out before the answer that follows it. False when the token is not
// routed (the caller passes the progress to every client).
bool deliver_routed_progress(ProxyState& proxy, const Json& params);

}  // namespace korvane
