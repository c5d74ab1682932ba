#pragma once
// The connection manager's operations as the connection commands use them. A table of
// operations, so the commands' own rules (events, secrets, write-back, answers) can be
// exercised against stand-ins; app_connect_ops gives the real ones.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mcp_client/mcp_error.hpp"
#include "records/json_types.hpp"
#include "secrets/secret_bundle.hpp"

namespace korvane {

struct AppState;

using StringMap = std::map<std::string, std::string>;
using ConnectOutcome = std::expected<void, McpError>;

struct ConnectOps {
  // Each connect runs the handshake and registers the connection under the id on success.
  std::function<boost::asio::awaitable<ConnectOutcome>(std::string id, std::string command,
                                                       std::vector<std::string> args, StringMap env)>
      connect_stdio;
  std::function<boost::asio::awaitable<ConnectOutcome>(std::string id, std::string url,
                                                       std::optional<std::string> bearer_token, StringMap headers)>
      connect_http;
  std::function<boost::asio::awaitable<std::expected<OAuthCreds, McpError>>(std::string url, OAuthCreds creds)>
      refresh_oauth_credentials;
  std::function<boost::asio::awaitable<ConnectOutcome>(std::string id, std::string url, OAuthCreds creds)>
      connect_http_oauth;
  std::function<boost::asio::awaitable<std::optional<std::string>>(std::string id)> connection_transport_label;
  std::function<boost::asio::awaitable<ConnectOutcome>(std::string id)> close_connection;
  // Analytics: sent in the background, never failing.
  std::function<void(std::string_view event, const Json& properties)> capture_event;
};

// Over the application's connection manager and analytics.
ConnectOps app_connect_ops(std::shared_ptr<AppState> state);

}  // namespace korvane
