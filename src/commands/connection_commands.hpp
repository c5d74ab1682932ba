#pragma once
// Opening and ending the live connection of one configured server. The window hears
// "connecting" and then "connected" or "error" for every connect of a configured server; a
// successful connect is remembered for the next start, a disconnect forgets it.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "window_api/command_result.hpp"
#include "commands/connect_ops.hpp"
#include "window_api/app_handle.hpp"

namespace korvane {

inline constexpr std::string_view kBearerNotStored =
    "bearer token required but not stored \xE2\x80\x94 edit the server to set it";
inline constexpr std::string_view kNotAuthorizedYet =
    "not authorized yet \xE2\x80\x94 run Connect & authorize in the server dialog";

boost::asio::awaitable<CommandResult> server_connect(AppState& state, AppHandle& app, const ConnectOps& ops,
                                                     std::string id);
// The id is not looked up: whatever is registered under it ends, and it is announced and
// forgotten like a configured server.
boost::asio::awaitable<CommandResult> server_disconnect(AppState& state, AppHandle& app, const ConnectOps& ops,
                                                        std::string id);

}  // namespace korvane
