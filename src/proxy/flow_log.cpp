#include "proxy/flow_log.hpp"

#include <algorithm>

#include "proxy/flow_payload.hpp"
#include "proxy/proxy_state.hpp"

namespace korvane {

namespace {

// With the recorder's queue run: whoever records, flows enter the log in the order they came.
void record_now(ProxyState& state, ProxyFlowDetail flow) {
  // Capping is the slow part; it happens before the lock.
  flow.req_json = cap_flow_payload(std::move(flow.req_json)).text;
  flow.res_json = cap_flow_payload(std::move(flow.res_json)).text;
  ProxyFlow summary = state.flow_log.with([&](FlowLog& log) {
    flow.id = ++log.last_flow_id;
    ProxyFlow copy = summarize_flow(flow);
    log.entries.push_back(std::move(flow));
    while (log.entries.size() > kFlowLogCapacity) log.entries.pop_front();
    return copy;
  });
  // Announced only after the log's lock is released: the two are never held together.
  send_proxy_event(state, ProxyFlowEvent{std::move(summary)});
}

}  // namespace

void record_flow(ProxyState& state, ProxyFlowDetail flow) {
  state.flow_recorder.settle([&] { record_now(state, std::move(flow)); });
}

void record_flow_later(ProxyState& state, std::move_only_function<ProxyFlowDetail()> finish) {
  // The state outlives its recorder's jobs: the recorder runs what is left before it goes.
  state.flow_recorder.submit([&state, finish = std::move(finish)]() mutable { record_now(state, finish()); });
}

void settle_flows(const ProxyState& state) { state.flow_recorder.settle(); }

std::vector<ProxyFlow> list_flows(const ProxyState& state) {
  settle_flows(state);
  return state.flow_log.with([](const FlowLog& log) {
    std::vector<ProxyFlow> flows;
    flows.reserve(log.entries.size());
    for (const auto& entry : log.entries) flows.push_back(summarize_flow(entry));
    return flows;
  });
}

std::optional<ProxyFlowDetail> find_flow(const ProxyState& state, std::uint64_t id) {
  settle_flows(state);
  return state.flow_log.with([id](const FlowLog& log) -> std::optional<ProxyFlowDetail> {
    auto it = std::ranges::find(log.entries, id, &ProxyFlowDetail::id);
    if (it == log.entries.end()) return std::nullopt;
    return *it;
  });
}

void clear_flows(ProxyState& state) {
  std::deque<ProxyFlowDetail> dropped;
  // Up to 64 MB of texts are freed after the lock, not under it. The flows that finished before
  // the clear go with it.
  state.flow_recorder.settle([&] { state.flow_log.with([&](FlowLog& log) { std::swap(log.entries, dropped); }); });
}

}  // namespace korvane
