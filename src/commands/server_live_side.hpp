#pragma once
// What the server commands reach beyond the persisted data: finished sign-ins in the OAuth flow
// registry, the live connections, and the proxy's route table. A table of operations, so the
// commands' own rules (order, undo, events) can be exercised against a stand-in.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "secrets/secret_bundle.hpp"
#include "window_api/app_handle.hpp"

namespace korvane {

struct AppState;

// A flow that is not registered, or still waits for the browser.
struct SignInNotFinished {};
struct SignInFailed {
  std::string message;
};
using SignInLookup = std::variant<SignInNotFinished, SignInFailed, OAuthCreds>;

class ServerLiveSide {
 public:
  virtual ~ServerLiveSide() = default;

  // A copy of the flow's outcome; the registry is not changed.
  virtual boost::asio::awaitable<SignInLookup> inspect_sign_in(std::string flow_id) = 0;
  // Removes a failed or finished flow; a pending one stays.
  virtual boost::asio::awaitable<void> take_sign_in(std::string flow_id) = 0;
  // Ends the live connection registered under the id, if any, and waits until it has ended.
  virtual boost::asio::awaitable<void> close_connection(std::string id) = 0;
  // Rebuilds the proxy's route table from the configured servers and the live connections.
  virtual boost::asio::awaitable<void> sync_proxy_endpoints() = 0;
};

// The ids of all live connections (a running connection test's included), in no order.
boost::asio::awaitable<std::vector<std::string>> live_connection_ids(AppState& state);

// The operations over the application's own registry, connections and proxy.
std::shared_ptr<ServerLiveSide> app_live_side(std::shared_ptr<AppState> state);

// After a server's connection was ended: the proxy's routes follow and the window hears
// "disconnected" (also when no connection was open).
boost::asio::awaitable<void> report_server_disconnected(ServerLiveSide& live, AppHandle& app, std::string id);

}  // namespace korvane
