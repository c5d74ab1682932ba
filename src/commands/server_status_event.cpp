/*
 * Builds the status payload in an ordered object and emits it as compact text, so members keep the
 * order of assignment: id "a" without a transport gives {"id":"a","status":"disconnected"}.
 */
#include "commands/server_status_event.hpp"

#include "records/json_text.hpp"

namespace korvane {

OrderedJson write_server_status_event(std::string_view id, std::string_view status,
                                      const std::optional<std::string>& transport) {
  OrderedJson payload = OrderedJson::object();
  payload["id"] = id;
  payload["status"] = status;
  if (transport) payload["transport"] = *transport;
  return payload;
}

void emit_server_status(AppHandle& app, std::string_view id, std::string_view status,
                        const std::optional<std::string>& transport) {
  app.emit(kServerStatusEvent, write_compact(write_server_status_event(id, status, transport)));
}

}  // namespace korvane
