/*
 * Builds event text by plain concatenation: nothing here escapes or splits the data, so it must
 * already be a single line, as sse_data_text() makes it.
 */
#include "mcp_server/sse_event.hpp"

#include "records/json_compact_writer.hpp"

namespace korvane {

std::string sse_data_text(const Json& message) {
  std::string data;
  append_compact(data, message);
  return data;
}

std::string format_sse_data(std::string_view id, std::string_view data) {
  constexpr std::string_view kBeforeData = "\nevent: message\ndata: ";
  std::string event;
  // The 4 covers "id: " and the 2 the blank line that ends the event.
  event.reserve(4 + id.size() + kBeforeData.size() + data.size() + 2);
  event += "id: ";
  event += id;
  event += kBeforeData;
  event += data;
  event += "\n\n";
  return event;
}

std::string format_sse_priming(std::string_view id, std::chrono::milliseconds retry) {
  std::string event = "id: ";
  event += id;
  event += "\nretry: ";
  event += std::to_string(retry.count());
  event += "\ndata: \n\n";
  return event;
}

}  // namespace korvane
