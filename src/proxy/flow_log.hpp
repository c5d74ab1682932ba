#pragma once
// The flow log: the last 500 recorded flows, numbered in recording order, and the operations
// the window's flow commands use. record_flow is the only way a flow enters it.
#include <cstddef>
#include <cstdint>
#include <deque>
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
// window (dropped when no event sender is installed; the flow stays recorded).
void record_flow(ProxyState& state, ProxyFlowDetail flow);

// Summaries of the stored flows, oldest first.
std::vector<ProxyFlow> list_flows(const ProxyState& state);

// A copy of the stored flow with that id, texts included; none once it has left the ring.
std::optional<ProxyFlowDetail> find_flow(const ProxyState& state, std::uint64_t id);

// Empties the log; the numbering goes on from the last id given. Sends no event.
void clear_flows(ProxyState& state);

}  // namespace korvane
