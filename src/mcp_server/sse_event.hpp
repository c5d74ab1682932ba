#pragma once
// Server-sent events as our HTTP server writes them: one JSON-RPC message per "message" event.
#include <chrono>
#include <string>
#include <string_view>

#include "records/json_types.hpp"

namespace korvane {

// "event: message\ndata: {compact JSON}\n\n"; compact JSON holds no line break, so one data
// line carries the whole message. Invalid UTF-8 in strings is replaced, never thrown on.
std::string format_sse_message(const Json& message);
// The same event with its id first ("id: {id}\n").
std::string format_sse_message(std::string_view id, const Json& message);
// The compact JSON of a message as an event's data carries it, for a message that is kept as
// text until its event is made.
std::string sse_data_text(const Json& message);
// The event with its id first, from the message's compact JSON (sse_data_text).
std::string format_sse_data(std::string_view id, std::string_view data);
// The event that opens a resumable stream: its id, the reconnection delay, and no data.
std::string format_sse_priming(std::string_view id, std::chrono::milliseconds retry);

}  // namespace korvane
