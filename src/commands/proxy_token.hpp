#pragma once
// The proxy's bearer access token: made here, kept in the secret store under the reserved entry
// "__proxy__" (as that bundle's only member) and handed to the window only by the two commands
// below. Nothing here logs the token or its mask.
#include <expected>
#include <string>

#include "commands/app_state.hpp"
#include "window_api/command_result.hpp"

namespace korvane {

// "mcp_kv_" and the first 24 hex digits of a fresh random UUID version 4 (31 characters); not
// stored. Throws std::system_error when the system's random source cannot deliver bytes.
std::string new_proxy_token();

// The stored token, created and stored first when the entry is missing or holds none. The
// secrets lock is held across the read, the creation and the write, so two callers at once never
// make two tokens. The error is the text the caller answers with, unchanged; the proxy's start
// passes it on as it is.
std::expected<std::string, std::string> reveal_proxy_token(AppState& state);

// proxy_token_reveal: the stored token as a JSON text.
CommandResult proxy_token_reveal(AppState& state);
// proxy_token_regenerate: stores a new token, then makes it the live one whether or not the
// proxy runs; a failed write leaves the stored and the live token as they were.
CommandResult proxy_token_regenerate(AppState& state);

}  // namespace korvane
