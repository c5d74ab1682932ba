#include "app/event_forwarding.hpp"

#include <cmath>
#include <string>
#include <string_view>

#include "records/json_text.hpp"

namespace korvane {
namespace {

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The event's name and the members that tell one source from another, kept apart by NULs.
template <class... Parts>
std::string latest_key(std::string_view name, const Parts&... parts) {
  std::string key(name);
  ((key += '\0', key += parts), ...);
  return key;
}

// Json keeps object members sorted, which is the order the window receives them in.
struct PayloadFor {
  WindowEvent operator()(const McpProgressEvent& e) const {
    Json p = {{"id", e.server_id}, {"token", e.token}, {"progress", finite_or_null(e.progress)}};
    if (e.total) p["total"] = finite_or_null(*e.total);
    if (e.message) p["message"] = *e.message;
    return {"server-progress", write_compact(p), latest_key("server-progress", e.server_id, e.token)};
  }
  WindowEvent operator()(const McpHealthEvent& e) const {
    Json p = {{"id", e.server_id}, {"latencyMs", e.latency_ms}, {"lastSyncedMs", e.last_synced_ms}};
    return {"server-health", write_compact(p), latest_key("server-health", e.server_id)};
  }
  WindowEvent operator()(const McpStatusEvent& e) const {
    Json p = {{"id", e.server_id}, {"status", e.status}};
    if (e.detail) p["detail"] = *e.detail;
    return {"server-status", write_compact(p), {}};
  }
  WindowEvent operator()(const McpCatalogChangedEvent& e) const {
    return {"server-catalog-changed", write_compact(Json{{"id", e.server_id}, {"kind", e.kind}}),
            latest_key("server-catalog-changed", e.server_id, e.kind)};
  }
  WindowEvent operator()(const ProxyFlowEvent& e) const {
    return {"proxy-flow", write_compact(write_proxy_flow(e.flow)), {}};
  }
  WindowEvent operator()(const ProxyStatusEvent& e) const {
    return {"proxy-status", write_compact(Json{{"running", e.running}, {"host", e.host}, {"port", e.port}}),
            latest_key("proxy-status")};
  }
};

template <class Event>
void emit_to_window(AppHandle& app, const Event& event) {
  auto window_event = window_event_for(event);
  if (window_event.latest_key.empty())
    app.emit(window_event.name, std::move(window_event.payload_json));
  else
    app.emit_latest(window_event.name, std::move(window_event.payload_json), window_event.latest_key);
}

// Everything queued goes in one turn of the loop: a wait for the next event takes a turn, in
// which a server's reader can queue a whole read's worth, so taking one event a turn would let a
// flood outgrow a shell whose emit waits for its reader (the harness's output) without bound.
template <class Event>
boost::asio::awaitable<void> forward_events(AppHandlePtr app, ChannelReceiver<Event> events) {
  while (auto event = co_await events.recv()) {
    do {
      emit_to_window(*app, *event);
    } while ((event = events.try_recv()));
  }
}

}  // namespace

WindowEvent window_event_for(const McpEvent& event) { return std::visit(PayloadFor{}, event); }
WindowEvent window_event_for(const ProxyEvent& event) { return std::visit(PayloadFor{}, event); }

boost::asio::awaitable<void> forward_server_events(AppHandlePtr app, ChannelReceiver<McpEvent> events) {
  return forward_events(std::move(app), std::move(events));
}

boost::asio::awaitable<void> forward_proxy_events(AppHandlePtr app, ChannelReceiver<ProxyEvent> events) {
  return forward_events(std::move(app), std::move(events));
}

}  // namespace korvane
