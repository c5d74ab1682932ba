#pragma once
// The window's side of an OAuth sign-in: start one and open its page in the browser, ask how it
// stands, abandon it. A finished flow's credentials never reach the window; a server save takes
// them by the flow id.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "window_api/command_result.hpp"
#include "oauth/oauth_sign_in.hpp"

namespace korvane {

inline constexpr std::string_view kBrowserNotOpened = "could not open the browser for authorization";

// oauth_start: {"flowId", "authUrl"}; a browser that cannot be opened is only logged. The
// options are the sign-in's limits.
boost::asio::awaitable<CommandResult> oauth_start(AppState& state, std::string url, OAuthSignInOptions options);
// oauth_poll: true once done, null while pending or for an unknown id; a failed flow answers its
// message once and is removed.
boost::asio::awaitable<CommandResult> oauth_poll(AppState& state, std::string flow_id);
// oauth_cancel: null; a pending flow's wait ends and its listener closes.
boost::asio::awaitable<CommandResult> oauth_cancel(AppState& state, std::string flow_id);

}  // namespace korvane
