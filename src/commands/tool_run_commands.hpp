#pragma once
// Tool calls and their cancellation. The window's run token ties a call together: it is the
// request's progress token, the key under which the call can be cancelled, and the mark that
// keeps the call's progress away from the proxy's clients.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "window_api/command_result.hpp"

namespace korvane {

// Calls `tool` with the object in `args_json` (none when it is blank) and no time limit, and
// answers the tool's result, also one with `isError`. The run token is registered for the whole
// call and released on every way out, the task being dropped included.
boost::asio::awaitable<CommandResult> tool_call(AppState& state, std::string id, std::string tool,
                                                std::string args_json, std::string run_token);

// Cancels the running call of the run token: its tool_call ends at once with "protocol: task
// cancelled for reason cancelled by user" and the server is told. Null in every case; a token
// without a running call sends nothing.
boost::asio::awaitable<CommandResult> run_cancel(AppState& state, std::string run_token);

}  // namespace korvane
