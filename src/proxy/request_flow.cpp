/*
 * Measures a proxied request from start to finish and hands the outcome to the state's flow
 * recorder. A PendingFlow gets its clock, state handle and client label first, then a server from
 * the route table, and is moved into one of the finish functions, which all end in finish_flow.
 * There the timing is fixed at once, while writing and capping the texts is left to a job.
 */
#include "proxy/request_flow.hpp"

#include "proxy/flow_log.hpp"
#include "proxy/flow_payload.hpp"
#include "proxy/proxy_flow.hpp"
#include "proxy/proxy_state.hpp"
#include "records/json_size.hpp"
#include "runtime/compute_pool.hpp"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

// The early return keeps a negative difference from turning into a huge unsigned count. Seconds
// and remainder are converted apart, and what is left below a millisecond is dropped: 2 s and
// 1,500,000 ns give 2000 + 1 = 2001.
std::uint64_t whole_millis_between(Clock::time_point from, Clock::time_point to) {
  if (to <= from) return 0;
  const auto elapsed = to - from;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

}  // namespace

std::string written_flow_payload(FlowPayload payload) {
  if (auto* value = std::get_if<Json>(&payload)) return flow_payload_text(*value);
  return std::move(std::get<std::string>(payload));
}

std::string get_client_label(const ProxyState& state, const std::optional<std::string>& session_client_name) {
  if (session_client_name) return *session_client_name;
  auto newest = state.clients->with([](const std::vector<DownstreamClient>& clients) -> std::optional<std::string> {
    if (clients.empty()) return std::nullopt;
    return clients.back().name;
  });
  return newest ? std::move(*newest) : std::string(kUnknownClientLabel);
}

namespace detail {

PendingFlow begin_request_flow(const FlowEndpoint& endpoint, const std::optional<std::string>& session_client_name,
                               std::string method) {
  PendingFlow flow;
  flow.started = Clock::now();
  // A request that ends before any upstream call keeps both times equal, so compute_flow_timing
  // gives 0 before it and counts the whole duration as upstream.
  flow.upstream_started = flow.started;
  flow.proxy = endpoint.proxy;
  flow.client = get_client_label(*flow.proxy, session_client_name);
  flow.method = std::move(method);
  return flow;
}

void route_to_endpoint(PendingFlow& flow, const FlowEndpoint& endpoint) {
  if (!endpoint.server_id) return;
  if (auto route = find_route_by_server_id(snapshot_proxy_routes(*flow.proxy), *endpoint.server_id)) {
    set_flow_route(flow, *route);
  } else {
    flow.server_id = endpoint.server_id;
  }
}

}  // namespace detail

void set_flow_route(PendingFlow& flow, const ProxyRoute& route) {
  flow.server_id = route.server_id;
  flow.server_name = route.name;
  flow.slug = route.slug;
}

FlowTiming compute_flow_timing(Clock::time_point started, Clock::time_point upstream_started, Clock::time_point now) {
  const std::uint64_t total = whole_millis_between(started, now);
  const std::uint64_t before = whole_millis_between(started, upstream_started);
  const std::uint64_t upstream = whole_millis_between(upstream_started, now);
  // Each part is truncated on its own, so a millisecond can be left over: with upstream begun at
  // 1.6 ms and the end at 3.2 ms, total is 3, before 1, upstream 1 and rest 1. The comparison
  // keeps the subtraction from wrapping when upstream_started lies outside the interval.
  const std::uint64_t rest = total >= before + upstream ? total - (before + upstream) : 0;
  return {total, {before, upstream, rest}};
}

void finish_flow(PendingFlow flow, std::uint16_t status, FlowPayload response) {
  const FlowTiming timing = compute_flow_timing(flow.started, flow.upstream_started, Clock::now());
  ProxyFlowDetail detail;
  detail.ts_ms = unix_millis_now();
  detail.server_id = std::move(flow.server_id);
  detail.server_name = std::move(flow.server_name);
  detail.slug = std::move(flow.slug);
  detail.client = std::move(flow.client);
  detail.method = std::move(flow.method);
  detail.status = status;
  detail.ms = timing.ms;
  detail.timing = timing.timing;
  detail.direction = kFlowDirectionIn;
  // Capping and counting the tokens wait until the answer is on its way. The flow is consumed
  // here, so its handle of the state goes with it; the state keeps the recorder going.
  std::shared_ptr<ProxyState> proxy = std::move(flow.proxy);
  record_flow_later(*proxy, [detail = std::move(detail), request = std::move(flow.request_json),
                             response = std::move(response)]() mutable {
    auto texts = cap_flow_texts(written_flow_payload(std::move(request)), written_flow_payload(std::move(response)));
    detail.tokens = texts.tokens;
    detail.req_json = std::move(texts.req_json);
    detail.res_json = std::move(texts.res_json);
    // `detail` is a capture and not a local of the job, so a plain return would copy its texts.
    return std::move(detail);
  });
}

void finish_result_flow(PendingFlow flow, Json result) { finish_flow(std::move(flow), 200, std::move(result)); }

boost::asio::awaitable<void> finish_large_result_flow(PendingFlow flow, Json& result) {
  if (!json_holds_at_least(result, kComputeOffLoopBytes)) {
    // Passed as an lvalue, the result is copied into the flow and the caller keeps its own; below
    // the threshold that copy is made on this thread.
    finish_result_flow(std::move(flow), result);
    co_return;
  }
  // Shared with the work, which may outlive a task torn down while it waits.
  auto held = std::make_shared<Json>(std::move(result));
  auto text = co_await run_off_loop([held] { return flow_payload_text(std::as_const(*held)); });
  if (text) {
    result = std::move(*held);  // the work has read it through
    finish_flow(std::move(flow), 200, std::move(*text));
    co_return;
  }
  // The wait was called off or the work failed, and the work may still be reading the result:
  // it is only read here too, as for a small one.
  result = std::as_const(*held);
  // The flow takes a second copy, which the recorder's job writes, so `result` still holds the
  // answer for the caller.
  finish_result_flow(std::move(flow), result);
}

void finish_empty_result_flow(PendingFlow flow) { finish_flow(std::move(flow), 200, std::string(kEmptyResultText)); }

// Only the message goes into the record; the error comes back whole, because the message is copied
// from it and not moved.
JsonRpcError finish_error_flow(PendingFlow flow, std::uint16_t status, JsonRpcError error) {
  Json answer = Json::object();
  answer["error"] = error.message;
  finish_flow(std::move(flow), status, std::move(answer));
  return error;
}

}  // namespace korvane
