#pragma once
// The window's control of the local proxy. The four status commands answer one ProxyStatus;
// settings are persisted only by proxy_set_config, which restarts a running proxy with them.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "window_api/command_result.hpp"
#include "records/proxy_config.hpp"

namespace korvane {

inline constexpr std::string_view kPortOutOfRange = "port must be between 1 and 65535";

// First failure wins: the port, then `hostMode`, then `auth`, each word exact and case-sensitive.
// `customHost` is not examined: "custom" with an empty one listens on every interface.
std::expected<void, std::string> validate_proxy_config(const ProxyConfig& config);

boost::asio::awaitable<CommandResult> proxy_status(AppState& state);

// Starts with the saved settings; on success captures "proxy_started" and remembers the proxy
// for the next launch. A failed start answers the start's text and changes nothing else.
boost::asio::awaitable<CommandResult> proxy_start(AppState& state);
// Stops whatever runs (announcing the stopped state either way) and forgets the proxy for the
// next launch. Never fails.
boost::asio::awaitable<CommandResult> proxy_stop(AppState& state);

// Validates, swaps the settings in and saves them (putting the old ones back when the save
// fails), and only then, with no lock of the application held, restarts a running proxy. A
// failed restart answers the start's text and leaves the new settings saved and the proxy stopped.
boost::asio::awaitable<CommandResult> proxy_set_config(AppState& state, ProxyConfig config);

// The stored flow with that id, request and response texts included, or null once it has left
// the log (or never existed).
CommandResult proxy_flow_detail(AppState& state, std::uint64_t id);

}  // namespace korvane
