/*
 * Gives a forwarded request a progress token that no other forwarded request shares, and maps that
 * token back to the client's session and own token. route_progress_of stores the entry before the
 * request goes out, deliver_routed_progress looks it up when the server reports, and the guard's
 * destructor removes it.
 */
#include "proxy/progress_routes.hpp"

#include "proxy/proxy_state.hpp"

namespace korvane {

namespace {
constexpr std::string_view kTokenPrefix = "korvane-proxy-progress-";
}  // namespace

// A moved-from guard has a null proxy_ and erases nothing, because the route now belongs to the
// guard it was moved into.
ProgressRouteGuard::~ProgressRouteGuard() {
  if (!proxy_) return;
  proxy_->progress_routes.with([&](auto& routes) { routes.erase(token_); });
}

std::optional<ProgressRouteGuard> route_progress_of(ProxyState& proxy, Json& upstream_params, const PeerHandle& client) {
  auto meta = upstream_params.find("_meta");
  if (meta == upstream_params.end() || !meta->is_object()) return std::nullopt;
  auto token = meta->find("progressToken");
  if (token == meta->end() || !(token->is_string() || token->is_number_integer())) return std::nullopt;
  std::string upstream_token(kTokenPrefix);
  upstream_token += std::to_string(++proxy.next_progress_token);
  ProgressRoute route{client, *token};
  proxy.progress_routes.with([&](auto& routes) { routes.insert_or_assign(upstream_token, std::move(route)); });
  *token = upstream_token;
  return ProgressRouteGuard(proxy, std::move(upstream_token));
}

bool deliver_routed_progress(ProxyState& proxy, const Json& params) {
  if (!params.is_object()) return false;
  auto token = params.find("progressToken");
  if (token == params.end() || !token->is_string()) return false;
  // Copies the route out, so the post below does not depend on an entry that a guard may erase
  // meanwhile.
  auto route = proxy.progress_routes.with([&](auto& routes) -> std::optional<ProgressRoute> {
    auto found = routes.find(token->get_ref<const std::string&>());
    if (found == routes.end()) return std::nullopt;
    return found->second;
  });
  if (!route) return false;
  Json forwarded = params;
  forwarded["progressToken"] = route->token;
  (void)route->client.post_notification("notifications/progress", std::move(forwarded));
  return true;
}

}  // namespace korvane
