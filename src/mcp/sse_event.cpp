/*
 * Frames one JSON message as a server-sent event, ended by a blank line.
 */
#include "mcp/sse_event.hpp"

namespace korvane {

std::string format_sse_message(const Json& message) {
  std::string event = "event: message\ndata: ";
  event += message.dump(-1, ' ', false, Json::error_handler_t::replace);
  event += "\n\n";
  return event;
}

}  // namespace korvane
