/*
 * Looks up live peers, sends requests to them and turns the outcome into the client's answer. A
 * forwarded request passes through forward_upstream, which checks the kind of the result, and then
 * finish_forwarded, which consumes the flow on both the success and the error path. Both should be
 * given the same ResultKind.
 */
#include "proxy/upstream.hpp"

#include "mcp_client/manager.hpp"
#include "proxy/proxy_state.hpp"

namespace korvane {

// The shared pointers are taken by value so that the coroutine keeps the state and the manager
// alive across its waits.
boost::asio::awaitable<std::vector<AggregateUpstream>> collect_aggregate_upstreams(std::shared_ptr<ProxyState> proxy,
                                                                                   std::shared_ptr<McpManager> mcp) {
  std::vector<AggregateUpstream> upstreams;
  for (auto& route : snapshot_proxy_routes(*proxy)) {
    auto peer = co_await mcp->get_peer(route.server_id);
    // A server without a peer is left out rather than failing the whole list.
    if (peer) upstreams.push_back({std::move(route), std::move(*peer)});
  }
  co_return upstreams;
}

boost::asio::awaitable<std::expected<PeerHandle, JsonRpcError>> get_endpoint_upstream(std::shared_ptr<McpManager> mcp,
                                                                                     std::string server_id) {
  auto peer = co_await mcp->get_peer(std::move(server_id));
  if (!peer) co_return std::unexpected(JsonRpcError{kJsonRpcInternalError, peer.error().to_string(), std::nullopt});
  co_return std::move(*peer);
}

std::expected<Json, UpstreamError> expect_result_kind(RequestResult outcome, ResultKind kind) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // Without this check a well-formed answer of the wrong shape would reach the client as a
  // success.
  if (!is_result_of_kind(*outcome, kind)) return std::unexpected(UpstreamError{UpstreamError::UnexpectedResponse{}});
  return std::move(*outcome);
}

boost::asio::awaitable<std::expected<Json, UpstreamError>> forward_upstream(PeerHandle peer, std::string method,
                                                                           Json params, ResultKind kind) {
  auto outcome = co_await peer.request(std::move(method), std::move(params));
  co_return expect_result_kind(std::move(outcome), kind);
}

boost::asio::awaitable<ProxyAnswer> finish_forwarded(PendingFlow flow, std::expected<Json, UpstreamError> outcome,
                                                     ResultKind kind) {
  if (!outcome) {
    auto mapped = map_upstream_error(outcome.error());
    co_return fail_flow(std::move(flow), mapped.status, std::move(mapped.error));
  }
  if (kind == ResultKind::Empty) {
    finish_empty_result_flow(std::move(flow));
    // Whatever members the upstream's result had are dropped here.
    co_return Json::object();
  }
  // The flow reads the result first; the next line moves it away.
  co_await finish_large_result_flow(std::move(flow), *outcome);
  co_return std::move(*outcome);
}

}  // namespace korvane
