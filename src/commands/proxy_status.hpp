#pragma once
// The picture of the local proxy that the proxy console shows, assembled from separate short
// reads: it is not atomic, so a start or stop at the same moment may show in one member only.
#include <boost/asio/awaitable.hpp>

#include "commands/app_state.hpp"
#include "records/proxy_config.hpp"

namespace korvane {

// While running, the address the listener bound; otherwise the saved settings' bind host and
// port, so a stopped proxy never shows where it last listened. The token is shown masked whatever
// `auth` says, and an unreadable secret store only leaves it null. Never fails.
boost::asio::awaitable<ProxyStatus> proxy_status_snapshot(AppState& state);

}  // namespace korvane
