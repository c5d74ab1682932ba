#pragma once
// A random value made once per process and sent on every request of the HTTP client, so that
// this program's own proxy can tell a request that came back to it (a server configured with the
// proxy's own address) and refuse it instead of serving it again and again. It carries nothing
// but chance: no secret, nothing of the user; other servers ignore a header they do not know.
#include <string_view>

#include "http/http_types.hpp"

namespace korvane {

inline constexpr std::string_view kLoopMarkerHeader = "Korvane-Loop-Marker";

// The same 32 hexadecimal digits for the whole life of the process.
std::string_view process_loop_marker();

// True when the request's first marker header carries this process's value.
bool came_from_this_process(const HttpHeaders& headers);

}  // namespace korvane
