#pragma once
// The flow log: the last 500 recorded flows, numbered in recording order, and the operations
// the window's flow commands use. record_flow is the only way a flow enters it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "proxy/proxy_flow.hpp"

namespace korvane {

class ProxyState;

inline constexpr std::size_t kFlowLogCapacity = 500;

struct FlowLog {
  std::deque<ProxyFlowDetail> entries;  // oldest first, at most kFlowLogCapacity
  std::uint64_t last_flow_id = 0;       // never reset, so ids continue after a clear
};

// Caps both texts, numbers the flow, keeps the last 500 and then announces the summary to the
// window (dropped when no event sender is installed; the flow stays recorded). The flows handed
// to record_flow_later before it are recorded first.
void record_flow(ProxyState& state, ProxyFlowDetail flow);

// Records the flow that `finish` makes as record_flow does, later and on another thread, so that
// the costly part of a flow (its texts and token count) stays off the path of the answer. Flows
// are recorded in the order they were handed in. The reading operations below, and
// settle_flows, see every flow handed in before them.
void record_flow_later(ProxyState& state, std::move_only_function<ProxyFlowDetail()> finish);

// Returns once every flow handed to record_flow_later so far is recorded and announced.
void settle_flows(const ProxyState& state);

// Summaries of the stored flows, oldest first.
std::vector<ProxyFlow> list_flows(const ProxyState& state);

// A copy of the stored flow with that id, texts included; none once it has left the ring.
std::optional<ProxyFlowDetail> find_flow(const ProxyState& state, std::uint64_t id);

// Empties the log; the numbering goes on from the last id given. Sends no event.
void clear_flows(ProxyState& state);

}  // namespace korvane
