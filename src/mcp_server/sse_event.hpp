#pragma once
// Server-sent events as our HTTP server writes them: one JSON-RPC message per "message" event.
#include <chrono>
#include <string>
#include <string_view>

#include "records/json_types.hpp"

namespace korvane {

// The compact JSON of a message as an event's data carries it, for a message that is kept as
// text until its event is made. Compact JSON holds no line break, so one data line carries the
// whole message; invalid UTF-8 in strings is replaced, never thrown on.
std::string sse_data_text(const Json& message);
// "id: {id}\nevent: message\ndata: {data}\n\n", from the message's compact JSON (sse_data_text).
std::string format_sse_data(std::string_view id, std::string_view data);
// The event that opens a resumable stream: its id, the reconnection delay, and no data.
std::string format_sse_priming(std::string_view id, std::chrono::milliseconds retry);

}  // namespace korvane
