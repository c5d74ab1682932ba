#pragma once
// What one connected server offers, listed anew on every call.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "window_api/command_result.hpp"

namespace korvane {

// The catalog of the server's live connection ("not connected: {id}" without one). Lists that the
// server refuses become empty lists, with a warning unless the method is unknown to the server; a
// dead or cancelled request fails the whole listing with "protocol: {text}". After a complete
// listing the window hears that the server has just answered.
boost::asio::awaitable<CommandResult> server_catalog(AppState& state, std::string id);

}  // namespace korvane
