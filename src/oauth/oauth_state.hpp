#pragma once
// The authorization state of one MCP server: created for its URL, then restored from stored
// credentials (discovery of the authorization server, the client id and the token response set
// in), which puts it in its authorized form; a restored state can refresh its access token.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/http_client.hpp"
#include "mcp_client/mcp_error.hpp"
#include "oauth/client_authentication.hpp"
#include "oauth/oauth_discovery.hpp"
#include "oauth/oauth_http.hpp"
#include "oauth/oauth_url.hpp"
#include "oauth/token_response.hpp"
#include "secrets/secret_bundle.hpp"

namespace korvane {

// What an authorized state holds.
struct OAuthAuthorization {
  OAuthClient client;
  TokenResponse token;
  OAuthServerInfo server;
};

struct OAuthState {
  OAuthUrl server;
  // None until restored.
  std::shared_ptr<OAuthAuthorization> authorization;

  bool is_authorized() const { return authorization != nullptr; }
  // The client and the token response in their stored form; none before the restore.
  std::optional<OAuthCreds> credentials() const;
};

// Fails when `url` is no absolute http or https URL.
std::expected<OAuthState, std::string> create_oauth_state(std::string_view url);

// Discovers the authorization server, then holds the client and the token.
boost::asio::awaitable<std::expected<void, std::string>> restore_oauth_state(OAuthState& state, HttpClient& client,
                                                                            OAuthClient oauth_client, TokenResponse token,
                                                                            const OAuthHttpOptions& options);

// The refresh-token grant with the held refresh token; on success the new response is held.
// The state is unchanged on failure.
boost::asio::awaitable<std::expected<void, std::string>> refresh_oauth_state(OAuthState& state, HttpClient& client,
                                                                            const OAuthHttpOptions& options);

// The stored credentials turned back into an authorized state. Failures, as McpError::Transport:
// "stored oauth token is unreadable: {}" (before any request; also for a stored client whose
// authentication cannot be used), "oauth init failed: {}",
// "oauth restore failed: {}".
boost::asio::awaitable<std::expected<OAuthState, McpError>> build_oauth_manager(HttpClient& client, std::string url,
                                                                               const OAuthCreds& creds,
                                                                               const OAuthHttpOptions& options);

}  // namespace korvane
