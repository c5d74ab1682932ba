/*
 * Decides what happens to each HTTP request that reaches the proxy. route_request refuses looped
 * requests, then checks the bearer token, then resolves the path; check_proxy_head adds the
 * endpoint service's own head checks and leaves its decision in head_decision. handle_proxy_http
 * takes that decision, or runs the same checks itself if there is none, and passes the request to
 * the service. Services are cached per endpoint in the ListenerContext, so later requests reach
 * the sessions that earlier ones opened.
 */
#include "proxy/proxy_http.hpp"

#include <any>
#include <variant>

#include <sodium.h>
#include <spdlog/spdlog.h>

#include "http/loop_marker.hpp"
#include "http/percent_decoding.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/proxy_state.hpp"
#include "telemetry/log_tail.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kEndpointPrefix = "/mcp/";

// Accepts tab and the bytes 0x20 to 0x7e. The loop variable is unsigned so that a byte such as
// 0xe9 compares as 233 and is rejected as above 0x7e.
bool is_visible_text(std::string_view value) {
  for (unsigned char byte : value) {
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  return true;
}

// Records the refusal as a flow with the same status and body that the client receives.
HttpServerResponse refuse(ProxyState& proxy, std::string_view path, std::string label, std::string peer,
                          std::uint16_t status, std::string_view body) {
  record_flow(proxy, new_rejected_flow(path, std::move(label), std::move(peer), status, body));
  return make_json_response(status, body);
}

}  // namespace

std::string parse_proxy_path(std::string_view path) {
  if (path.size() < kEndpointPrefix.size() || !path.starts_with(kEndpointPrefix)) return {};
  // The size test leaves a bare "/mcp/" whole. Without it the path would shrink to 4 characters,
  // and substr(5) below would throw.
  if (path.size() > kEndpointPrefix.size() && path.ends_with('/')) path.remove_suffix(1);
  std::string slug = utf8_lossy(percent_decode(path.substr(kEndpointPrefix.size())));
  // Tested after decoding, so an encoded slash counts too: "/mcp/a%2Fb" becomes "a/b" and yields
  // no slug, while "/mcp/a%20b/" yields "a b".
  if (slug.find('/') != std::string::npos) return {};
  return slug;
}

EndpointTarget resolve_endpoint(const ProxyState& proxy, std::string_view path) {
  if (path == "/mcp" || path == "/mcp/") return {EndpointTarget::Kind::Aggregate, {}};
  const std::string slug = parse_proxy_path(path);
  // An empty slug means the path named none, so it ends as Unknown without being compared with the
  // routes.
  if (slug.empty()) return {};
  return proxy.routes.with([&](const std::vector<ProxyRoute>& routes) -> EndpointTarget {
    for (const auto& route : routes) {
      if (route.slug == slug) return {EndpointTarget::Kind::Server, route.server_id};
    }
    return {};
  });
}

bool check_proxy_bearer(const ProxyState& proxy, const HttpHeaders& headers_as_sent) {
  // Copies the live token, so the comparison works on one value even if the token is replaced
  // meanwhile.
  auto token = proxy.token.with([](const std::optional<std::string>& live) { return live; });
  if (!token) return false;
  const std::string expected = "Bearer " + *token;
  auto value = headers_as_sent.get("authorization");
  if (!value || !is_visible_text(*value)) return false;
  // The length is no secret (every token has the same shape); the bytes are compared in
  // constant time so a guesser learns nothing from the timing.
  if (value->size() != expected.size()) return false;
  // sodium_memcmp reads the given number of bytes from both sides, so the equal-length check above
  // must come first.
  return sodium_memcmp(value->data(), expected.data(), expected.size()) == 0;
}

ProxyFlowDetail new_rejected_flow(std::string_view path, std::string label, std::string peer, std::uint16_t status,
                                  std::string_view body) {
  ProxyFlowDetail flow;
  flow.server_name = "";
  // Taken from the path even when no route has that slug, so an unknown endpoint still shows what
  // the client asked for; it is empty if the path does not parse.
  flow.slug = parse_proxy_path(path);
  flow.client = std::move(peer);
  flow.method = std::move(label);
  flow.req_json = "";
  flow.res_json = std::string(body);
  flow.direction = std::string(kFlowDirectionIn);
  flow.server_id = std::nullopt;
  flow.id = 0;
  flow.ts_ms = unix_millis_now();
  flow.ms = 0;
  flow.timing = {0, 0, 0};
  flow.tokens = 0;
  flow.status = status;
  return flow;
}

HttpServerResponse make_json_response(unsigned status, std::string_view body) {
  return make_text_response(status, "application/json", std::string(body));
}

StreamableHttpService get_endpoint_service(ListenerContext& context, const EndpointTarget& target) {
  // The aggregate endpoint is cached under the empty key, which is distinct from any server id.
  std::optional<std::string> key;
  if (target.kind == EndpointTarget::Kind::Server) key = target.server_id;
  const auto executor = context.proxy->executor();
  // Lookup and insertion share one access to the cache, so that two first requests for an endpoint
  // end up with the same service and sessions.
  return context.service_cache.with([&](std::map<std::optional<std::string>, StreamableHttpService>& cache) {
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    // A copy, so the changes below stay with this service and leave the context's settings as they
    // were for the next one.
    StreamableHttpServerConfig config = context.services;
    config.shutdown = context.shutdown;
    if (context.non_loopback) config.allowed_hosts.clear();
    StreamableHttpService service(executor, context.handlers(key), std::move(config));
    cache.emplace(key, service);
    return service;
  });
}

namespace {

// The bearer check, then the path: the refusal to answer, or the endpoint the request names.
std::variant<HttpServerResponse, EndpointTarget> route_request(ListenerContext& context, const std::string& peer,
                                                              const HttpServerRequest& request) {
  // Before the token, which the looped request carries as the user configured it. Not recorded:
  // the connect that sent it fails with this answer, and the flow log stays the real clients'.
  if (came_from_this_process(request.fields_as_sent())) {
    // admit() decides only whether the warning is logged; the request is refused either way.
    if (context.looped_requests.admit()) {
      spdlog::warn("proxy: refused a request from this program itself: a server points at the proxy's own address");
    }
    return make_json_response(kLoopDetectedStatus, kLoopDetectedBody);
  }
  const std::string path(request.path());
  std::string label = request.method + " " + path;
  // Checked before the path is resolved, so a client without the token gets 401 for existing and
  // unknown endpoints alike.
  if (context.require_auth && !check_proxy_bearer(*context.proxy, request.fields_as_sent())) {
    return refuse(*context.proxy, path, std::move(label), peer, 401, kUnauthorizedBody);
  }
  EndpointTarget target = resolve_endpoint(*context.proxy, path);
  if (target.kind == EndpointTarget::Kind::Unknown) {
    return refuse(*context.proxy, path, std::move(label), peer, 404, kUnknownEndpointBody);
  }
  return target;
}

// What the head check decided, handed with the request to its serving: the endpoint's service
// and what the service read of the head.
struct RoutedRequest {
  // head_decision is a std::any, which can hold only copyable types, so both members must stay
  // copyable.
  StreamableHttpService service;
  AcceptedReplies accepted;
};

}  // namespace

std::optional<HttpServerResponse> check_proxy_head(ListenerContext& context, const std::string& peer,
                                                   HttpServerRequest& head) {
  auto routed = route_request(context, peer, head);
  if (auto* refusal = std::get_if<HttpServerResponse>(&routed)) return std::move(*refusal);
  StreamableHttpService service = get_endpoint_service(context, std::get<EndpointTarget>(routed));
  auto checked = service.check_head(head);
  if (!checked) return std::move(checked.error());
  // Set only after every check has passed, so a filled head_decision tells handle_proxy_http that
  // it need not check again.
  head.head_decision = RoutedRequest{std::move(service), *checked};
  return std::nullopt;
}

asio::awaitable<HttpServerResponse> handle_proxy_http(std::shared_ptr<ListenerContext> context, std::string peer,
                                                      HttpServerRequest request) {
  if (!request.head_decision.has_value()) {
    if (auto refusal = check_proxy_head(*context, peer, request)) co_return std::move(*refusal);
  }
  // Taken out before the request is moved into the service. The cast throws if head_decision holds
  // another type, so nothing else may be stored there. The local also keeps the service alive in
  // the coroutine frame while handle runs.
  const auto routed = std::any_cast<RoutedRequest>(std::move(request.head_decision));
  co_return co_await routed.service.handle(std::move(request), routed.accepted);
}

}  // namespace korvane
