#pragma once
// Keeps the proxy's route table in step with the configured servers and the live connections.
#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"

namespace korvane {

// Copies the servers under the data lock, reads the live connections after releasing it, and
// installs the table whether or not the proxy runs. Never fails.
boost::asio::awaitable<void> sync_proxy_endpoints(AppState& state);

}  // namespace korvane
