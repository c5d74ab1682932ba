#pragma once
// The script injected at document start, before any page script: window.__KORVANE__ with
// invoke and listen, and the link clicks the system browser takes over (page_bridge.js).
#include <string_view>

namespace korvane {

inline constexpr std::string_view kMessageHandlerName = "korvane";

std::string_view page_bridge_script();

}  // namespace korvane
