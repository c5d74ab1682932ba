#pragma once
// Connecting to a server that wants OAuth: the stored credentials are turned back into an
// authorization state (with discovery of the authorization server), refreshed before a connect
// when a refresh token is stored, and the connection authorizes every request from that state.
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mcp_client/http_connect.hpp"
#include "mcp_client/manager.hpp"
#include "mcp_client/mcp_error.hpp"
#include "oauth/oauth_http.hpp"
#include "secrets/secret_bundle.hpp"

namespace korvane {

struct OAuthConnectOptions {
  // The handshake's limit and the transport's settings; the connect supplies auth_header itself.
  HttpConnectOptions http;
  // Discovery and token requests: their limits. They use the transport's HTTP client
  // settings (http.transport.client), so both reach the servers alike.
  OAuthHttpOptions oauth;
  // A token is renewed this long before its lifetime ends (at most at half its lifetime).
  std::chrono::steady_clock::duration renewal_margin = std::chrono::seconds(30);
};

// The credentials to store and to connect with: refreshed when a refresh token is stored and the
// authorization server grants one, otherwise the stored ones. Fails (McpError::Transport) only
// when the stored credentials cannot be restored at all; a refused refresh is logged and the
// stored credentials come back.
boost::asio::awaitable<std::expected<OAuthCreds, McpError>> refresh_oauth_credentials(
    std::shared_ptr<McpManager> manager, std::string url, OAuthCreds creds, OAuthConnectOptions options = {});

// Opens the streamable HTTP connection authorized by `creds`, runs the handshake and registers it
// under `server_id` with the label "http" (refused like every connect whose server was
// disconnected, edited or deleted meanwhile).
boost::asio::awaitable<std::expected<void, McpError>> connect_http_oauth(std::shared_ptr<McpManager> manager,
                                                                         std::string server_id, std::string url,
                                                                         OAuthCreds creds,
                                                                         OAuthConnectOptions options = {});

}  // namespace korvane
