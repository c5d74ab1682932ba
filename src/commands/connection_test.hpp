#pragma once
// A throw-away connection with the settings and secret values the editor holds, before they
// are saved: it completes the handshake, ends again and answers the transport label. It never
// changes the configured servers and sends no window event.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "window_api/command_result.hpp"
#include "commands/connect_ops.hpp"
#include "commands/server_live_side.hpp"

namespace korvane {

inline constexpr std::string_view kTestConnectionPrefix = "__test__";
inline constexpr std::string_view kBearerNotProvided = "bearer token required but not provided";

// "__test__" and a new random UUID version 4: never a configured server's id.
std::string new_test_connection_id();

// `server_id` names the saved server being edited: its stored OAuth credentials are the
// fallback when no finished sign-in is named (refreshed and written back as a connect does).
// The test connection is closed on every path.
boost::asio::awaitable<CommandResult> server_test(AppState& state, ServerLiveSide& live, const ConnectOps& ops,
                                                  TransportConfig transport, SecretsInput secrets,
                                                  std::optional<std::string> server_id);

}  // namespace korvane
