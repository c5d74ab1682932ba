#pragma once
// The proxy's upstream side: the live servers behind the aggregate endpoint, the live
// connection of one server, and the common end of every forwarded request (the answer checked
// for its kind, the flow finished, upstream failures mapped to a flow status and a JSON-RPC
// error).
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "jsonrpc/payload_text.hpp"
#include "jsonrpc/peer.hpp"
#include "proxy/request_flow.hpp"
#include "proxy/result_kind.hpp"
#include "proxy/route_table.hpp"

namespace korvane {

class McpManager;
class ProxyState;

using UpstreamError = ServiceError;
using ProxyAnswer = std::expected<Json, JsonRpcError>;

inline constexpr std::uint16_t kFlowStatusOk = 200;
inline constexpr std::uint16_t kFlowStatusNotFound = 404;
inline constexpr std::uint16_t kFlowStatusCancelled = 499;
inline constexpr std::uint16_t kFlowStatusFailed = 500;

struct AggregateUpstream {
  ProxyRoute route;
  PeerHandle peer;
};

// The routes of a fresh copy of the table whose server has a live connection now, in table
// order, looked up one after another; the routes' recorded status plays no part.
boost::asio::awaitable<std::vector<AggregateUpstream>> collect_aggregate_upstreams(std::shared_ptr<ProxyState> proxy,
                                                                                   std::shared_ptr<McpManager> mcp);

// The live connection of the server, or -32603 with the lookup's text ("not connected: {id}").
boost::asio::awaitable<std::expected<PeerHandle, JsonRpcError>> get_endpoint_upstream(std::shared_ptr<McpManager> mcp,
                                                                                     std::string server_id);

// An answer of another kind than `kind` becomes the unexpected-response failure.
std::expected<Json, UpstreamError> expect_result_kind(RequestResult outcome, ResultKind kind);

// Sends the request and waits for its answer, without a time limit of the proxy's own.
boost::asio::awaitable<std::expected<Json, UpstreamError>> forward_upstream(PeerHandle peer, std::string method,
                                                                           Json params, ResultKind kind);

// Finishes the flow with the outcome and gives the client's answer: the result with status 200
// (the empty result answers and records "{}"), or the mapped error with its status. A large
// result's flow text is written on the compute pool (see finish_large_result_flow).
boost::asio::awaitable<ProxyAnswer> finish_forwarded(PendingFlow flow, std::expected<Json, UpstreamError> outcome,
                                                     ResultKind kind);

// Records the error with the status and hands it back as the client's answer.
inline ProxyAnswer fail_flow(PendingFlow flow, std::uint16_t status, JsonRpcError error) {
  return std::unexpected(finish_error_flow(std::move(flow), status, std::move(error)));
}

}  // namespace korvane
