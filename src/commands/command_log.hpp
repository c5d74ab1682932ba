#pragma once
// Where the commands' own log events come from.
#include <string_view>

namespace korvane {

inline constexpr std::string_view kCommandsLogTarget = "mcp_korvane::commands";

}  // namespace korvane
