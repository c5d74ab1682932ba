#pragma once
// Server-sent events as our HTTP server writes them: one JSON-RPC message per "message" event.
#include <string>

#include "records/json_types.hpp"

namespace korvane {

// "event: message\ndata: {compact JSON}\n\n"; compact JSON holds no line break, so one data
// line carries the whole message. Invalid UTF-8 in strings is replaced, never thrown on.
std::string format_sse_message(const Json& message);

}  // namespace korvane
