#pragma once
// Reading the parameters of a "WWW-Authenticate" challenge (RFC 9110 section 11.6.1), such as
// the "resource_metadata" and "scope" that an MCP server names in its 401 answer.
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The value of the first auth-param called `name` (letter case ignored) in any challenge of the
// header value, unquoted; nothing when no challenge carries it.
std::optional<std::string> challenge_param(std::string_view header, std::string_view name);

}  // namespace korvane
