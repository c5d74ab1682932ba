/*
 * Takes a server's authorization from a bare URL to a usable token. build_oauth_manager chains the
 * steps: it reads the stored token and client, parses the URL, restores the state through
 * discovery and checks the issuer before it returns the state. The shared authorization pointer
 * tells the forms apart, null until a restore succeeds. Restoring and refreshing replace the
 * object behind it and do not edit it in place.
 */
#include "oauth/oauth_state.hpp"

#include "oauth/token_refresh.hpp"

namespace korvane {

namespace asio = boost::asio;

// Built anew from the held authorization on each call, so after a refresh it gives the new token.
std::optional<OAuthCreds> OAuthState::credentials() const {
  if (!authorization) return std::nullopt;
  return issued_by(creds_of(authorization->client, write_token_response(authorization->token)),
                   authorization->server);
}

std::expected<OAuthState, std::string> create_oauth_state(std::string_view url) {
  auto server = parse_oauth_url(url);
  if (!server) return std::unexpected(std::move(server.error()));
  return OAuthState{std::move(*server), nullptr};
}

asio::awaitable<std::expected<void, std::string>> restore_oauth_state(OAuthState& state, HttpClient& client,
                                                                     OAuthClient oauth_client, TokenResponse token,
                                                                     const OAuthHttpOptions& options) {
  // Discovery comes first and the state is assigned only after it succeeded, so a failed restore
  // leaves the state as it was.
  auto server = co_await discover_oauth_server(client, state.server, options);
  if (!server) co_return std::unexpected(std::move(server.error()));
  state.authorization = std::make_shared<OAuthAuthorization>(
      OAuthAuthorization{std::move(oauth_client), std::move(token), std::move(*server)});
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> refresh_oauth_state(OAuthState& state, HttpClient& client,
                                                                     const OAuthHttpOptions& options) {
  if (!state.authorization) co_return std::unexpected(std::string("oauth state is not authorized"));
  // Refers into the object state.authorization owns; that pointer is replaced only after the last
  // use of this reference.
  const auto& held = *state.authorization;
  if (!held.token.refresh_token) co_return std::unexpected(std::string("no refresh token is stored"));
  RefreshGrant grant{held.server.metadata.token_endpoint, held.client, *held.token.refresh_token,
                     held.server.resource};
  auto token = co_await refresh_access_token(client, grant, options);
  if (!token) co_return std::unexpected(std::move(token.error()));
  // A new object: a connection may still read the old one.
  auto next = std::make_shared<OAuthAuthorization>(*state.authorization);
  // Only the token changes: the client and the discovered server are copied over, so a refresh
  // needs no new discovery. The next refresh takes its refresh token from this value.
  next->token = std::move(*token);
  state.authorization = std::move(next);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<OAuthState, McpError>> build_oauth_manager(HttpClient& client, std::string url,
                                                                        const OAuthCreds& creds,
                                                                        const OAuthHttpOptions& options) {
  // The token and the client are both read before the first request, so unreadable credentials
  // fail without touching the network.
  auto token = read_token_response(creds.token_response);
  if (!token) co_return std::unexpected(McpError::transport("stored oauth token is unreadable: " + token.error()));
  auto oauth_client = client_from_creds(creds);
  if (!oauth_client) {
    co_return std::unexpected(McpError::transport("stored oauth token is unreadable: " + oauth_client.error()));
  }
  auto state = create_oauth_state(url);
  if (!state) co_return std::unexpected(McpError::transport("oauth init failed: " + state.error()));
  auto restored = co_await restore_oauth_state(*state, client, std::move(*oauth_client), std::move(*token), options);
  if (!restored) co_return std::unexpected(McpError::transport("oauth restore failed: " + restored.error()));
  // Before anything carries the credentials: a refresh goes only where they came from.
  if (auto kept = keep_to_issuer(state->authorization->server, creds); !kept) {
    co_return std::unexpected(McpError::transport("oauth restore failed: " + kept.error()));
  }
  co_return std::move(*state);
}

}  // namespace korvane
