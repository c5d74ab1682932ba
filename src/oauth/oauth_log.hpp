#pragma once
// The log target of the OAuth lines.
#include <string_view>

namespace korvane {

inline constexpr std::string_view kOAuthLogTarget = "mcp_korvane::oauth";

}  // namespace korvane
