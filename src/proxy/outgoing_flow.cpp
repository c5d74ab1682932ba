/*
 * Turns a finished server-to-client request into a flow log entry marked as outgoing. The server's
 * name and slug come from a snapshot of the routes, the texts and token count from capping, and
 * record_flow stores the result.
 */
#include "proxy/outgoing_flow.hpp"

#include "proxy/flow_log.hpp"
#include "proxy/flow_payload.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/route_table.hpp"

namespace korvane {

void record_outgoing_flow(ProxyState& state, OutgoingFlow flow) {
  ProxyFlowDetail detail;
  if (auto route = find_route_by_server_id(snapshot_proxy_routes(state), flow.server_id)) {
    detail.server_name = std::move(route->name);
    detail.slug = std::move(route->slug);
  } else {
    // Without a route the id serves as the name and the slug keeps its default.
    detail.server_name = flow.server_id;
  }
  // Capped before record_flow does so, because the token estimate needs the number of characters
  // cut.
  auto texts = cap_flow_texts(std::move(flow.request_text), std::move(flow.response_text));
  detail.ts_ms = unix_millis_now();
  detail.server_id = std::move(flow.server_id);
  detail.client = std::move(flow.client);
  detail.method = std::move(flow.method);
  detail.status = flow.status;
  detail.ms = flow.ms;
  // The whole exchange is the client's answer to the server's request.
  detail.timing = {0, flow.ms, 0};
  detail.tokens = texts.tokens;
  detail.direction = kFlowDirectionOut;
  detail.req_json = std::move(texts.req_json);
  detail.res_json = std::move(texts.res_json);
  record_flow(state, std::move(detail));
}

}  // namespace korvane
