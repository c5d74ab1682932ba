#pragma once
// The finished sign-in a server save names through its `oauthFlowId`.
//
// The credentials are copied out first and the flow leaves the registry only once the save
// that uses them has succeeded, so a save that fails (unknown server, state file, secret
// store) can be repeated with the same flow.
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/server_live_side.hpp"

namespace korvane {

inline constexpr std::string_view kSignInNotCompleted =
    "authorization not completed \xE2\x80\x94 finish the sign-in in the browser first";

// No flow id: no credentials. A pending or unknown flow refuses the save and stays; a failed
// flow refuses it with its message and is removed.
boost::asio::awaitable<std::expected<std::optional<OAuthCreds>, std::string>> peek_flow_credentials(
    ServerLiveSide& live, std::optional<std::string> flow_id);

// After the save: the flow's credentials are now the server's.
boost::asio::awaitable<void> release_flow_credentials(ServerLiveSide& live, std::optional<std::string> flow_id);

}  // namespace korvane
