/*
 * Connects the MCP connections to the proxy's clients, with the shared proxy state behind every
 * call. Lookups and removals go to the client registry, finished exchanges to the flow log, and
 * notifications are wrapped in their own type and broadcast. Progress that a route takes and a
 * resource update without a string uri stop short of the broadcast.
 */
#include "proxy/downstream_sink.hpp"

#include <spdlog/spdlog.h>

#include "proxy/downstream_registry.hpp"
#include "proxy/outgoing_flow.hpp"
#include "proxy/progress_routes.hpp"
#include "proxy/proxy_state.hpp"

namespace korvane {

std::optional<DownstreamClientRef> ProxyDownstreamSink::find_client(DownstreamCapability capability) {
  return find_downstream_client(*state_, capability);
}

void ProxyDownstreamSink::remove_client(std::uint64_t client_id) { remove_downstream_client(*state_, client_id); }

void ProxyDownstreamSink::record_outgoing_flow(OutgoingFlow flow) {
  // Unqualified, the name would find this member, which takes no state.
  korvane::record_outgoing_flow(*state_, std::move(flow));
}

void ProxyDownstreamSink::list_changed(ListChangedKind kind) {
  broadcast_to_downstream(*state_, DownstreamListChanged{kind});
}

void ProxyDownstreamSink::progress(Json params) {
  // A route gets the first chance; params is moved only once none took it.
  if (deliver_routed_progress(*state_, params)) return;
  broadcast_to_downstream(*state_, DownstreamProgress{std::move(params)});
}

void ProxyDownstreamSink::logging_message(Json params) {
  broadcast_to_downstream(*state_, DownstreamLoggingMessage{std::move(params)});
}

void ProxyDownstreamSink::resource_updated(Json params) {
  auto uri = params.find("uri");  // end() for a value that is not an object
  if (uri == params.end() || !uri->is_string()) {
    // Nothing a client could act on: a resource update names its resource.
    spdlog::debug("proxy: not passing on a resource update without a uri");
    return;
  }
  broadcast_to_downstream(*state_, DownstreamResourceUpdated{uri->get<std::string>()});
}

}  // namespace korvane
