#pragma once
// The page's content-security policy: directive to source list, and the header text served.
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

using ContentPolicy = std::map<std::string, std::string>;

// The origin through which the page's command calls travel (the script-message channel).
inline constexpr std::string_view kCommandOrigin = "korvane://localhost";

ContentPolicy default_content_policy();

// "directive sources; ..." with the hash sources appended to script-src.
std::string served_content_policy(const ContentPolicy& policy, std::span<const std::string_view> script_hashes);

}  // namespace korvane
