#pragma once
// The configured servers and their secret values. A server's record and its secrets change as
// one: both files are written before either is replaced (the state file first), and a refused
// change leaves both as they were.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "window_api/command_result.hpp"
#include "commands/server_live_side.hpp"
#include "window_api/app_handle.hpp"

namespace korvane {

CommandResult servers_list(AppState& state);
// The editor's form of the stored secrets; OAuth credentials never leave the core.
CommandResult server_secrets(AppState& state, const std::string& id);

// Answers the new server with its fresh id.
boost::asio::awaitable<CommandResult> server_add(AppState& state, ServerLiveSide& live, std::string name,
                                                 TransportConfig transport, SecretsInput secrets);
// Finds the server by the id inside `config`; its connection ends so the next connect uses the
// new settings.
boost::asio::awaitable<CommandResult> server_update(AppState& state, AppHandle& app, ServerLiveSide& live,
                                                    ServerConfig config, SecretsInput secrets);
// Ends the connection first, also for an id that is not configured. Refused, with the server kept,
// when its secrets cannot be removed. Saved inputs and flags stay.
boost::asio::awaitable<CommandResult> server_delete(AppState& state, AppHandle& app, ServerLiveSide& live,
                                                    std::string id);

}  // namespace korvane
