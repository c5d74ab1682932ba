/*
 * Answers the MCP requests of one client session, choosing a branch by method name. Ping and
 * initialize need no upstream server; lists, tool calls, prompts and resources go to helpers
 * together with a DownstreamRequest, and completion and logging level are handled here. initialize
 * stores the client's params under session_mutex_, and later requests read the client's name from
 * them to label their flows. Tool calls are also registered in cancellations_, where
 * handle_notification finds them when the client cancels.
 */
#include "proxy/proxy_handler.hpp"

#include "mcp_client/manager.hpp"
#include "proxy/downstream_registry.hpp"
#include "proxy/proxy_listing.hpp"
#include "proxy/proxy_routed.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/request_params.hpp"
#include "proxy/run_all.hpp"
#include "records/product.hpp"

namespace korvane {
namespace {

constexpr std::string_view kProxyProtocolVersion = "2025-11-25";
constexpr std::string_view kProxyServerName = "MCP Korvane proxy";
constexpr std::string_view kAggregateInstructions =
    "MCP Korvane proxy (aggregate): one endpoint for every server connected in MCP Korvane. Tool and prompt names "
    "are prefixed with the owning server's slug as '{slug}__{name}' \xE2\x80\x94 call them using the full prefixed "
    "name. Resource URIs are unprefixed and routed to the server that lists them.";

// The error message is the bare method name, so a request for "tasks/list" is answered with the
// message "tasks/list".
JsonRpcError method_not_found(const std::string& method) {
  return JsonRpcError{kJsonRpcMethodNotFound, method, std::nullopt};
}

std::string server_instructions(const HandlerEndpoint& endpoint) {
  if (endpoint.is_aggregate()) return std::string(kAggregateInstructions);
  auto route = find_route_by_server_id(snapshot_proxy_routes(*endpoint.proxy), *endpoint.server_id);
  const std::string& name = route ? route->name : *endpoint.server_id;
  return "MCP Korvane proxy endpoint for the MCP server '" + name + "': requests are forwarded 1:1, names unprefixed.";
}

// A per-server completion goes to the endpoint's server; the aggregate endpoint has no server
// to ask and answers with no values.
boost::asio::awaitable<ProxyAnswer> answer_completion(const HandlerEndpoint& endpoint, const DownstreamRequest& request,
                                                      Json params) {
  if (endpoint.is_aggregate()) co_return Json{{"completion", {{"values", Json::array()}}}};
  // Both members are checked before the flow is opened, so malformed params return an error
  // without leaving a flow behind.
  if (auto ref = require_object_member(params, "ref"); !ref) co_return std::unexpected(ref.error());
  if (auto argument = require_object_member(params, "argument"); !argument) {
    co_return std::unexpected(argument.error());
  }
  PendingFlow flow = open_proxy_flow(endpoint, request, "completion/complete", params);
  auto peer = co_await get_endpoint_upstream(endpoint.mcp, *endpoint.server_id);
  if (!peer) co_return fail_flow(std::move(flow), kFlowStatusFailed, std::move(peer.error()));
  // Stamped once the upstream is found, so the time spent getting it counts as the part before the
  // upstream call, not as the server's own time.
  flow.upstream_started = std::chrono::steady_clock::now();
  auto outcome =
      co_await forward_upstream(std::move(*peer), "completion/complete", std::move(params), ResultKind::Complete);
  co_return co_await finish_forwarded(std::move(flow), std::move(outcome), ResultKind::Complete);
}

// The aggregate endpoint sets the level on every live server at once and ignores how each
// answers; a per-server endpoint forwards it like any request.
boost::asio::awaitable<ProxyAnswer> answer_set_level(const HandlerEndpoint& endpoint, const DownstreamRequest& request,
                                                     Json params) {
  auto level = require_text_member(params, "level");
  if (!level) co_return std::unexpected(level.error());
  PendingFlow flow = open_proxy_flow(endpoint, request, "logging/setLevel", params);
  // Rebuilt from the checked level alone, so other members the client sent, such as "_meta", do
  // not reach the servers.
  const Json upstream_params = {{"level", *level}};
  if (endpoint.is_aggregate()) {
    auto upstreams = co_await collect_aggregate_upstreams(endpoint.proxy, endpoint.mcp);
    flow.upstream_started = std::chrono::steady_clock::now();
    // Boost.Asio coroutines start only when awaited, so this loop collects the requests and
    // run_all drives them together. upstreams stays in scope until they finish, because the
    // requests are made on its peers.
    std::vector<boost::asio::awaitable<RequestResult>> requests;
    requests.reserve(upstreams.size());
    for (const auto& upstream : upstreams) requests.push_back(upstream.peer.request("logging/setLevel", upstream_params));
    RequestResult failed = std::unexpected(UpstreamError{UpstreamError::TransportClosed{}});
    (void)co_await run_all(std::move(requests), std::move(failed));
    // The flow finishes with an empty object whatever the servers answered, and also when no
    // server is live and the request list is empty.
    finish_result_flow(std::move(flow), Json::object());
    co_return Json::object();
  }
  auto peer = co_await get_endpoint_upstream(endpoint.mcp, *endpoint.server_id);
  if (!peer) co_return fail_flow(std::move(flow), kFlowStatusFailed, std::move(peer.error()));
  flow.upstream_started = std::chrono::steady_clock::now();
  auto outcome = co_await forward_upstream(std::move(*peer), "logging/setLevel", upstream_params, ResultKind::Empty);
  co_return co_await finish_forwarded(std::move(flow), std::move(outcome), ResultKind::Empty);
}

// Returns none for a method that is not a list, which lets handle_request go on to its other
// branches.
std::optional<ListKind> list_kind_of(const std::string& method) {
  for (const ListKind& kind : {kListTools, kListPrompts, kListResources, kListResourceTemplates}) {
    if (method == kind.method) return kind;
  }
  return std::nullopt;
}

// These methods share one answering function, which is why handle_request passes it the method
// name as well as the params.
bool is_resource_request(const std::string& method) {
  return method == "resources/read" || method == "resources/subscribe" || method == "resources/unsubscribe";
}

}  // namespace

ProxyHandler::ProxyHandler(std::optional<std::string> server_id, std::shared_ptr<ProxyState> proxy,
                           std::shared_ptr<McpManager> mcp)
    : endpoint_{std::move(server_id), std::move(proxy), std::move(mcp)} {}

// Returns a copy made under the lock, so the caller can read it while another request of the
// session runs initialize.
std::optional<Json> ProxyHandler::client_params() const {
  std::lock_guard lock(session_mutex_);
  return client_params_;
}

std::optional<std::string> ProxyHandler::session_client_name() const {
  std::lock_guard lock(session_mutex_);
  if (!client_params_) return std::nullopt;
  // at() throws on a missing member, so this relies on initialize storing the params only after it
  // has checked clientInfo and its name.
  return client_params_->at("clientInfo").at("name").get<std::string>();
}

// Checks everything that can fail first, so a refused initialize neither registers the client nor
// changes the session.
std::expected<Json, JsonRpcError> ProxyHandler::initialize(const PeerHandle& peer, const Json& params) {
  if (auto info = require_object_member(params, "clientInfo"); !info) return std::unexpected(info.error());
  // Indexing const JSON requires the member to exist, which the check above has established.
  auto name = require_text_member(params["clientInfo"], "name");
  if (!name) return std::unexpected(name.error());
  auto capabilities = params.find("capabilities");
  // Missing or non-object capabilities count as none declared: "capabilities": null registers the
  // client with an empty object instead of failing.
  Json declared = capabilities != params.end() && capabilities->is_object() ? *capabilities : Json::object();
  register_downstream_client(*endpoint_.proxy, peer, std::move(*name), std::move(declared));
  {
    std::lock_guard lock(session_mutex_);
    // The first initialize wins. If a client sends the name "a" and later "b", the second request
    // is still answered and registered, but session_client_name keeps returning "a".
    if (!client_params_) client_params_ = params;
  }
  return get_proxy_server_info(endpoint_);
}

boost::asio::awaitable<std::expected<Json, JsonRpcError>> ProxyHandler::handle_request(const PeerHandle& peer,
                                                                                      JsonRpcRequest request) {
  // This refers into request, so the branches below move out only request.params and leave the
  // method name readable.
  const std::string& method = request.method;
  if (method == "ping") co_return Json::object();
  if (method == "initialize") co_return initialize(peer, request.params);

  // The client name is none until an initialize has been served. The signal made here is a
  // placeholder that only the tool call branch replaces with a tracked one.
  DownstreamRequest downstream{peer, session_client_name(), CancelSignal{}};
  if (auto kind = list_kind_of(method)) {
    co_return co_await answer_list_request(endpoint_, downstream, *kind, std::move(request.params));
  }
  if (method == "tools/call") {
    // Refused before tracking starts and before any upstream is asked. The is_object check comes
    // first because params may be another JSON type.
    if (request.params.is_object() && request.params.contains("task")) {
      co_return std::unexpected(JsonRpcError{kJsonRpcInternalError, "Task processing not implemented", std::nullopt});
    }
    // Tracked from the first step, so a cancel that comes while the call is being routed counts.
    downstream.cancelled = cancellations_.track(request.id);
    // A named local, so it lives in the coroutine frame until answer_tool_call has finished and
    // its result is ready.
    TrackedRequest tracked(cancellations_, request.id);
    co_return co_await answer_tool_call(endpoint_, downstream, std::move(request.params));
  }
  if (method == "prompts/get") {
    co_return co_await answer_prompt_get(endpoint_, downstream, std::move(request.params));
  }
  if (is_resource_request(method)) {
    co_return co_await answer_resource_request(endpoint_, downstream, method, std::move(request.params));
  }
  if (method == "completion/complete") {
    co_return co_await answer_completion(endpoint_, downstream, std::move(request.params));
  }
  if (method == "logging/setLevel") {
    co_return co_await answer_set_level(endpoint_, downstream, std::move(request.params));
  }
  // Task requests and every method the proxy does not serve.
  co_return std::unexpected(method_not_found(method));
}

boost::asio::awaitable<void> ProxyHandler::handle_notification(const PeerHandle&, JsonRpcNotification notification) {
  // The params must be an object before the lookup below. handle_request tracks tool calls alone,
  // so a requestId naming a list or prompt request has no tracked entry here.
  if (notification.method != "notifications/cancelled" || !notification.params.is_object()) co_return;
  auto id = notification.params.find("requestId");
  if (id != notification.params.end()) cancellations_.cancel(*id);
  co_return;
}

ProxyHandlerFactory make_proxy_handler_factory(std::optional<std::string> server_id,
                                               std::shared_ptr<ProxyState> proxy, std::shared_ptr<McpManager> mcp) {
  // The captures are copied into each handler rather than moved, so the factory can be called
  // repeatedly. The handlers share the proxy and the manager, while each has its own client params
  // and cancellations.
  return [server_id = std::move(server_id), proxy = std::move(proxy), mcp = std::move(mcp)] {
    return std::make_shared<ProxyHandler>(server_id, proxy, mcp);
  };
}

Json get_proxy_server_info(const HandlerEndpoint& endpoint) {
  Json capabilities = {
      {"prompts", {{"listChanged", true}}},
      {"resources", {{"subscribe", true}, {"listChanged", true}}},
      {"tools", {{"listChanged", true}}},
  };
  // Completions are declared only where a server can be asked; the aggregate endpoint answers them
  // with an empty list.
  if (!endpoint.is_aggregate()) capabilities["completions"] = Json::object();
  return Json{
      {"protocolVersion", kProxyProtocolVersion},
      {"capabilities", std::move(capabilities)},
      {"serverInfo", {{"name", kProxyServerName}, {"version", kProductVersion}}},
      {"instructions", server_instructions(endpoint)},
  };
}

}  // namespace korvane
