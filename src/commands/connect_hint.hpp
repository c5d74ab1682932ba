#pragma once
// The one-line hint in front of a connection failure, for the causes a user can fix.
#include <string>

namespace korvane {

inline constexpr std::string_view kAuthHint = "Authentication required \xE2\x80\x94 the server rejected the credentials.";
inline constexpr std::string_view kUnreachableHint = "Could not reach the server \xE2\x80\x94 check the URL.";
inline constexpr std::string_view kCommandNotFoundHint =
    "Command not found \xE2\x80\x94 check the command name (it must be on your PATH).";

// "{hint}\n\ndetails: {text}" for an authentication, unreachable-server or missing-command
// failure; a time-out and every other text come back unchanged. Authentication is tried first.
// Only the connection side's own words are matched, not the server's stderr lines that end the
// text of a child server's failure; those stay in the details.
std::string hint_connect_error(const std::string& text);

}  // namespace korvane
