#pragma once
// One recorded proxy exchange: the summary the window lists live, and the stored detail with the
// request and response texts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_types.hpp"

namespace korvane {

inline constexpr std::string_view kFlowDirectionIn = "in";    // a request from a proxy client
inline constexpr std::string_view kFlowDirectionOut = "out";  // a server-to-client request passed on

struct ProxyFlow {
  std::uint64_t id = 0;     // given by record_flow; whatever a producer puts here is ignored
  std::uint64_t ts_ms = 0;  // Unix milliseconds, 0 before 1970
  std::optional<std::string> server_id;  // none without a route
  std::string server_name;
  std::string slug;
  std::string client;
  std::string method;
  std::uint16_t status = 0;
  std::uint64_t ms = 0;
  // Before the upstream call, the upstream call, the rest of `ms`.
  std::array<std::uint64_t, 3> timing{};
  std::uint64_t tokens = 0;
  std::string direction{kFlowDirectionIn};

  bool operator==(const ProxyFlow&) const = default;
};

struct ProxyFlowDetail : ProxyFlow {
  std::string req_json;
  std::string res_json;

  bool operator==(const ProxyFlowDetail&) const = default;
};

// The summary: every member but the two texts.
ProxyFlow summarize_flow(const ProxyFlowDetail& detail);

// The twelve members, in order, appended to an object the caller opened.
void write_proxy_flow_fields(const ProxyFlow& flow, OrderedJson& object);
// {"id", "tsMs", "serverId", "serverName", "slug", "client", "method", "status", "ms", "timing",
// "tokens", "direction"}: the "proxy-flow" payload and each element of the flow list.
OrderedJson write_proxy_flow(const ProxyFlow& flow);
// The twelve members followed by "reqJson" and "resJson".
OrderedJson write_proxy_flow_detail(const ProxyFlowDetail& detail);
// The answer of the flow list: an array of summaries, oldest first.
OrderedJson write_proxy_flows(const std::vector<ProxyFlow>& flows);

// The current wall clock in Unix milliseconds; 0 when it reads before 1970.
std::uint64_t unix_millis_now();

}  // namespace korvane
