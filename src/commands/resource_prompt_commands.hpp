#pragma once
// Reading a resource and getting a prompt of a connected server, for the result viewer.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "window_api/command_result.hpp"

namespace korvane {

// Reads whatever URI it is given, unchanged; answers the result's `contents`.
boost::asio::awaitable<CommandResult> resource_read(AppState& state, std::string id, std::string uri);

// Gets the prompt filled in with the object in `args_json` (none when it is blank); the values go
// to the server as they are, texts or not.
boost::asio::awaitable<CommandResult> prompt_get(AppState& state, std::string id, std::string name,
                                                 std::string args_json);

}  // namespace korvane
