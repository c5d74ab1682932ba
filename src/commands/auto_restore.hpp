#pragma once
// What the next start restores: the servers the user connected and whether the proxy ran.
// The bookkeeping is best effort: a failed save is logged, kept in memory, and never fails the
// command that connected, disconnected, started or stopped.
#include <string>

#include "commands/app_state.hpp"
#include "window_api/command_result.hpp"

namespace korvane {

CommandResult auto_restore_get(AppState& state);

void remember_connected_server(AppState& state, const std::string& id);
void forget_connected_server(AppState& state, const std::string& id);
void remember_proxy_running(AppState& state);
void remember_proxy_stopped(AppState& state);

}  // namespace korvane
