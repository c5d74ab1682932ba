#pragma once
// The access token as the window may see it without revealing it.
#include <string>
#include <string_view>

namespace korvane {

inline constexpr std::string_view kProxyTokenPrefix = "mcp_kv_";

// "mcp_kv_", "…" and the token's last four characters (all of them when it has fewer); the
// prefix is written whatever the token begins with.
std::string mask_proxy_token(std::string_view token);

}  // namespace korvane
