#include "proxy/proxy_routed.hpp"

#include <boost/asio/this_coro.hpp>

#include "proxy/progress_routes.hpp"
#include "proxy/proxy_listing.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/request_params.hpp"
#include "runtime/one_shot.hpp"
#include "runtime/spawn.hpp"

namespace korvane {
namespace {

inline constexpr int kResourceNotFound = -32002;

// The upstream params of a named request: the server's name and the arguments as received.
Json named_params(const Json& received, std::string name) {
  Json params = {{"name", std::move(name)}};
  if (auto it = received.find("arguments"); it != received.end() && !it->is_null()) params["arguments"] = *it;
  return params;
}

// A named request with its open flow, routed to the peer that serves it.
struct NamedCall {
  PendingFlow flow;
  PeerHandle peer;
  Json upstream_params;
};

// Opens the flow labelled "{method} {name as received}", finds the server (by the prefixed name
// on the aggregate endpoint, routing the flow to it) and its live connection. A failure after
// the flow was opened finishes it: 404 for a name that routes nowhere, 500 without connection.
boost::asio::awaitable<std::expected<NamedCall, JsonRpcError>> open_named_call(const HandlerEndpoint& endpoint,
                                                                             const DownstreamRequest& request,
                                                                             std::string_view method,
                                                                             std::string_view kind, const Json& params) {
  auto name = require_text_member(params, "name");
  if (!name) co_return std::unexpected(name.error());
  PendingFlow flow = open_proxy_flow(endpoint, request, std::string(method) + " " + *name, params);
  std::string server_id;
  std::string upstream_name = *name;
  if (endpoint.is_aggregate()) {
    auto target = resolve_prefixed_name(endpoint, kind, *name);
    if (!target) co_return std::unexpected(finish_error_flow(std::move(flow), kFlowStatusNotFound, target.error()));
    set_flow_route(flow, target->route);
    server_id = target->route.server_id;
    upstream_name = std::move(target->name);
  } else {
    server_id = *endpoint.server_id;
  }
  auto peer = co_await get_endpoint_upstream(endpoint.mcp, std::move(server_id));
  if (!peer) co_return std::unexpected(finish_error_flow(std::move(flow), kFlowStatusFailed, peer.error()));
  Json upstream_params = named_params(params, std::move(upstream_name));
  co_return NamedCall{std::move(flow), std::move(*peer), std::move(upstream_params)};
}

// A progress token, or any other _meta member of the client's request, travels upstream.
void carry_meta(Json& params, const Json& received) {
  auto it = received.find("_meta");
  if (it != received.end() && it->is_object() && !it->empty()) params["_meta"] = *it;
}

boost::asio::awaitable<ProxyAnswer> finish_tool_answer(PendingFlow flow, RequestResult outcome) {
  if (outcome && !is_result_of_kind(*outcome, ResultKind::CallTool)) {
    JsonRpcError error{kJsonRpcInternalError, format_unexpected_response(*outcome), std::nullopt};
    co_return fail_flow(std::move(flow), kFlowStatusFailed, std::move(error));
  }
  co_return co_await finish_forwarded(std::move(flow), std::move(outcome), ResultKind::CallTool);
}

// Tells the server to stop the call, which ends the wait for its answer, and reports when the
// notice has gone out (or could not).
boost::asio::awaitable<void> tell_server_to_stop(PeerHandle peer, JsonRpcId id, std::shared_ptr<OneShot<bool>> told) {
  (void)co_await peer.cancel_request(id, std::string(kDownstreamCancelReason));
  told->set(true);
}

bool is_cancelled_wait(const RequestResult& outcome) {
  return !outcome && std::holds_alternative<ServiceError::Cancelled>(outcome.error().kind);
}

// Waits for the answer unless the client cancels first; then the server is told to stop and
// the call ends with 499, whether or not that notice could be sent. The cancel reaches the wait
// through a hook on the signal, so an answered call spawns nothing.
boost::asio::awaitable<ProxyAnswer> race_tool_call(PeerHandle peer, Json params, PendingFlow flow,
                                                   CancelSignal cancelled) {
  PendingRequest pending = peer.start_request("tools/call", std::move(params));
  const auto executor = co_await boost::asio::this_coro::executor;
  auto told = std::make_shared<OneShot<bool>>(executor);
  const CancelSignal::Watch watch = cancelled.on_raise([executor, peer, id = pending.id(), told] {
    spawn_detached(executor, tell_server_to_stop(peer, id, told), "stop a cancelled tool call");
  });
  auto outcome = co_await pending.response();
  // An answer that came first stands, even when the cancel followed it.
  if (!is_cancelled_wait(outcome) || !cancelled.raised()) {
    co_return co_await finish_tool_answer(std::move(flow), std::move(outcome));
  }
  (void)co_await told->wait();
  JsonRpcError error{kJsonRpcInternalError, std::string(kDownstreamCancelledMessage), std::nullopt};
  co_return fail_flow(std::move(flow), kFlowStatusCancelled, std::move(error));
}

// Lists one server's resources page by page; false when the listing fails.
boost::asio::awaitable<bool> lists_resource(PeerHandle peer, const std::string& uri) {
  auto resources = co_await list_upstream_items(std::move(peer), kListResources);
  if (!resources) co_return false;
  for (const auto& resource : *resources) {
    auto it = resource.find("uri");
    if (it != resource.end() && it->is_string() && it->get_ref<const std::string&>() == uri) co_return true;
  }
  co_return false;
}

}  // namespace

std::expected<PrefixedTarget, JsonRpcError> resolve_prefixed_name(const HandlerEndpoint& endpoint, std::string_view kind,
                                                                  std::string_view name) {
  if (auto target = find_route_by_prefixed_name(snapshot_proxy_routes(*endpoint.proxy), name)) return *target;
  std::string message = "unknown ";
  message += kind;
  message += " '";
  message += name;
  message += "': expected '{slug}__{";
  message += kind;
  message += "}'";
  return std::unexpected(JsonRpcError{kJsonRpcInvalidParams, std::move(message), std::nullopt});
}

boost::asio::awaitable<std::optional<AggregateUpstream>> find_resource_owner(const HandlerEndpoint& endpoint,
                                                                            std::string uri) {
  auto upstreams = co_await collect_aggregate_upstreams(endpoint.proxy, endpoint.mcp);
  for (auto& upstream : upstreams) {
    if (co_await lists_resource(upstream.peer, uri)) co_return std::move(upstream);
  }
  co_return std::nullopt;
}

boost::asio::awaitable<ProxyAnswer> answer_tool_call(const HandlerEndpoint& endpoint, const DownstreamRequest& request,
                                                     Json params) {
  auto call = co_await open_named_call(endpoint, request, "tools/call", "tool", params);
  if (!call) co_return std::unexpected(std::move(call.error()));
  carry_meta(call->upstream_params, params);
  const auto progress_route = route_progress_of(*endpoint.proxy, call->upstream_params, request.peer);
  call->flow.upstream_started = std::chrono::steady_clock::now();
  co_return co_await race_tool_call(std::move(call->peer), std::move(call->upstream_params), std::move(call->flow),
                                    request.cancelled);
}

boost::asio::awaitable<ProxyAnswer> answer_prompt_get(const HandlerEndpoint& endpoint, const DownstreamRequest& request,
                                                      Json params) {
  auto call = co_await open_named_call(endpoint, request, "prompts/get", "prompt", params);
  if (!call) co_return std::unexpected(std::move(call.error()));
  call->flow.upstream_started = std::chrono::steady_clock::now();
  auto outcome = co_await forward_upstream(std::move(call->peer), "prompts/get", std::move(call->upstream_params),
                                           ResultKind::GetPrompt);
  co_return co_await finish_forwarded(std::move(call->flow), std::move(outcome), ResultKind::GetPrompt);
}

boost::asio::awaitable<ProxyAnswer> answer_resource_request(const HandlerEndpoint& endpoint,
                                                            const DownstreamRequest& request, std::string method,
                                                            Json params) {
  auto uri = require_text_member(params, "uri");
  if (!uri) co_return std::unexpected(uri.error());
  const ResultKind kind = method == "resources/read" ? ResultKind::ReadResource : ResultKind::Empty;
  PendingFlow flow = open_proxy_flow(endpoint, request, method, params);
  PeerHandle peer;
  if (endpoint.is_aggregate()) {
    // The owner search counts as server time when it ends the request, as proxy time otherwise.
    flow.upstream_started = std::chrono::steady_clock::now();
    auto owner = co_await find_resource_owner(endpoint, *uri);
    if (!owner) {
      JsonRpcError error{kResourceNotFound, "unknown resource '" + *uri + "'", std::nullopt};
      co_return fail_flow(std::move(flow), kFlowStatusNotFound, std::move(error));
    }
    set_flow_route(flow, owner->route);
    peer = std::move(owner->peer);
  } else {
    auto found = co_await get_endpoint_upstream(endpoint.mcp, *endpoint.server_id);
    if (!found) co_return fail_flow(std::move(flow), kFlowStatusFailed, std::move(found.error()));
    peer = std::move(*found);
  }
  flow.upstream_started = std::chrono::steady_clock::now();
  Json upstream_params = {{"uri", *uri}};
  auto outcome = co_await forward_upstream(std::move(peer), std::move(method), std::move(upstream_params), kind);
  co_return co_await finish_forwarded(std::move(flow), std::move(outcome), kind);
}

}  // namespace korvane
