#pragma once
// The flow of one request that the proxy serves for an outside client: opened when serving
// begins, routed once the owning server is known, and recorded exactly once when it finishes.
// A flow that is never finished leaves no trace.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "jsonrpc/json_rpc.hpp"
#include "jsonrpc/payload_text.hpp"
#include "proxy/route_table.hpp"
#include "records/json_text.hpp"

namespace korvane {

class ProxyState;

inline constexpr std::string_view kUnknownClientLabel = "unknown";
inline constexpr std::string_view kEmptyResultText = "{}";

// What a flow needs of the endpoint that serves the request.
struct FlowEndpoint {
  std::shared_ptr<ProxyState> proxy;
  std::optional<std::string> server_id;  // a per-server endpoint's server; none on the aggregate one
};

// A flow's request or answer text, or the value it is written from: a value is written on the
// recorder's thread, so the answer does not wait for its pretty, sorted copy.
using FlowPayload = std::variant<std::string, Json>;

// The payload's text as a flow keeps it (see flow_payload_text).
std::string written_flow_payload(FlowPayload payload);

struct PendingFlow {
  std::string server_name;  // empty until routed
  std::string slug;         // empty until routed
  std::string client;
  std::string method;
  FlowPayload request_json;
  std::optional<std::string> server_id;
  std::chrono::steady_clock::time_point started;
  // The handler moves this to when its upstream work begins; until then it equals `started`.
  std::chrono::steady_clock::time_point upstream_started;
  std::shared_ptr<ProxyState> proxy;
};

// A value as a flow keeps it: two-blank pretty JSON with members sorted by key, "{}" for null,
// empty when it cannot be written. A value that cannot be converted to JSON at all is kept as
// {"error": "unserializable: <why>"} and the request goes on.
inline std::string flow_payload_text(const Json& value) { return payload_json_text(value); }

template <class T>
std::string flow_payload_text(const T& value) {
  Json converted;
  try {
    converted = value;
  } catch (const std::exception& failure) {
    // Written as JSON, so a quote or backslash in the message cannot break the text.
    Json unserializable = Json::object();
    unserializable["error"] = std::string("unserializable: ") + failure.what();
    return payload_json_text(unserializable);
  }
  return payload_json_text(converted);
}

// The client name the session recorded at initialize, whatever it holds (the empty name
// included); otherwise the newest registered client's name; otherwise "unknown".
std::string get_client_label(const ProxyState& state, const std::optional<std::string>& session_client_name);

namespace detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// The client label is formed and the clock started before anything else.
PendingFlow begin_request_flow(const FlowEndpoint& endpoint, const std::optional<std::string>& session_client_name,
                               std::string method);
void route_to_endpoint(PendingFlow& flow, const FlowEndpoint& endpoint);

}  // namespace detail

// Only list requests have optional params; absent ones give "{}". A JSON value is kept as it is,
// to be written later; other params are converted now (which may fail, see flow_payload_text).
template <class Params>
FlowPayload request_payload(const Params& params) {
  if constexpr (std::is_same_v<Params, std::nullopt_t>) {
    return std::string(kEmptyResultText);
  } else if constexpr (detail::kIsOptional<Params>) {
    if (!params) return std::string(kEmptyResultText);
    return request_payload(*params);
  } else if constexpr (std::is_same_v<Params, Json>) {
    return params;
  } else {
    return flow_payload_text(params);
  }
}

// Starts the clock first. On a per-server endpoint the flow is routed to its server at once;
// when the route table no longer names it, only the endpoint's server id is kept.
template <class Params>
PendingFlow open_request_flow(const FlowEndpoint& endpoint, const std::optional<std::string>& session_client_name,
                              std::string method, const Params& params) {
  PendingFlow flow = detail::begin_request_flow(endpoint, session_client_name, std::move(method));
  flow.request_json = request_payload(params);
  detail::route_to_endpoint(flow, endpoint);
  return flow;
}

// Replaces any earlier route.
void set_flow_route(PendingFlow& flow, const ProxyRoute& route);

struct FlowTiming {
  std::uint64_t ms = 0;
  std::array<std::uint64_t, 3> timing{};  // before the upstream call, the upstream call, the rest
};

// Whole milliseconds, truncated; an interval whose end is not after its start counts 0.
FlowTiming compute_flow_timing(std::chrono::steady_clock::time_point started,
                               std::chrono::steady_clock::time_point upstream_started,
                               std::chrono::steady_clock::time_point now);

// The closing step of every finish: times the flow and has it recorded with direction "in", its
// texts written, capped and their tokens counted off this thread (see record_flow_later).
void finish_flow(PendingFlow flow, std::uint16_t status, FlowPayload response);

// Status 200 with the result's payload text; a JSON result is written on the recorder's thread.
void finish_result_flow(PendingFlow flow, Json result);

template <class Result>
void finish_result_flow(PendingFlow flow, const Result& result) {
  finish_flow(std::move(flow), 200, flow_payload_text(result));
}

// finish_result_flow for a result that may be large (a merged list of thousands of tools): its
// text is written on the compute pool while the awaiting task holds the result, so neither a copy
// of it nor its text is made on the event loop. `result` is unchanged when this returns.
boost::asio::awaitable<void> finish_large_result_flow(PendingFlow flow, Json& result);

// Status 200 for requests whose answer is the empty result: the response text is "{}".
void finish_empty_result_flow(PendingFlow flow);

// Records {"error": <message>} with the caller's status and hands the error back unchanged, so the
// handler can answer the client with it.
JsonRpcError finish_error_flow(PendingFlow flow, std::uint16_t status, JsonRpcError error);

}  // namespace korvane
