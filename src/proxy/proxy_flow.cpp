/*
 * Builds the JSON forms of recorded flows and reads the clock that stamps them. The summary and
 * the detail share write_proxy_flow_fields, so the detail begins with the same members in the same
 * order and then adds the two texts.
 */
#include "proxy/proxy_flow.hpp"

#include <chrono>

#include "records/json_text.hpp"

namespace korvane {

// The cast slices: copying only the ProxyFlow base leaves req_json and res_json behind.
ProxyFlow summarize_flow(const ProxyFlowDetail& detail) { return static_cast<const ProxyFlow&>(detail); }

void write_proxy_flow_fields(const ProxyFlow& flow, OrderedJson& object) {
  append_member(object, "id", flow.id);
  append_member(object, "tsMs", flow.ts_ms);
  append_member(object, "serverId", text_or_null(flow.server_id));
  append_member(object, "serverName", flow.server_name);
  append_member(object, "slug", flow.slug);
  append_member(object, "client", flow.client);
  append_member(object, "method", flow.method);
  append_member(object, "status", flow.status);
  append_member(object, "ms", flow.ms);
  append_member(object, "timing", OrderedJson::array({flow.timing[0], flow.timing[1], flow.timing[2]}));
  append_member(object, "tokens", flow.tokens);
  append_member(object, "direction", flow.direction);
}

OrderedJson write_proxy_flow(const ProxyFlow& flow) {
  OrderedJson object = OrderedJson::object();
  write_proxy_flow_fields(flow, object);
  return object;
}

// A detail passes as its ProxyFlow base here, so a member added to the shared writer appears in
// both forms.
OrderedJson write_proxy_flow_detail(const ProxyFlowDetail& detail) {
  OrderedJson object = OrderedJson::object();
  write_proxy_flow_fields(detail, object);
  append_member(object, "reqJson", detail.req_json);
  append_member(object, "resJson", detail.res_json);
  return object;
}

OrderedJson write_proxy_flows(const std::vector<ProxyFlow>& flows) {
  OrderedJson list = OrderedJson::array();
  for (const auto& flow : flows) list.push_back(write_proxy_flow(flow));
  return list;
}

std::uint64_t unix_millis_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // The count is signed, so a clock before 1970 gives a negative number; a direct cast would turn
  // -1 into a huge timestamp.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace korvane
