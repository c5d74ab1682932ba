/*
 * Refreshes stored OAuth credentials and opens HTTP connections that use them. Both entry points
 * rebuild the OAuth state from the credentials first. The refresh then tries the refresh token and
 * returns what the state holds, while the connect path wraps the authorization in a
 * ConnectionTokens object, starts the service and registers it with the manager. Tokens renewed
 * later during the connection stay in that object and do not come back through these functions.
 */
#include "oauth/oauth_connect.hpp"

#include <boost/asio/this_coro.hpp>

#include "oauth/oauth_log.hpp"
#include "oauth/connection_tokens.hpp"
#include "oauth/oauth_state.hpp"
#include "oauth/token_response.hpp"
#include "telemetry/logging.hpp"

namespace korvane {

namespace asio = boost::asio;

asio::awaitable<std::expected<OAuthCreds, McpError>> refresh_oauth_credentials(std::shared_ptr<McpManager>,
                                                                               std::string url, OAuthCreds creds,
                                                                               OAuthConnectOptions options) {
  HttpClient client(co_await asio::this_coro::executor, options.http.transport.client);
  // The credentials are not moved in, because they are still needed below as the fallback result.
  auto state = co_await build_oauth_manager(client, std::move(url), creds, options.oauth);
  if (!state) co_return std::unexpected(std::move(state.error()));
  if (stored_refresh_token(creds.token_response)) {
    auto refreshed = co_await refresh_oauth_state(*state, client, options.oauth);
    if (!refreshed) {
      log_event(LogLevel::Warn, kOAuthLogTarget, "oauth token refresh failed (continuing)",
                OrderedJson{{"error", refreshed.error()}});
      // A failed refresh is logged and the given credentials are returned as a success. Only a
      // state that cannot be built makes this function fail.
      co_return creds;
    }
  }
  auto held = state->credentials();
  // When the state has no credentials to give, the caller gets back what it passed in and not an
  // empty result.
  if (!held) co_return creds;
  co_return std::move(*held);
}

asio::awaitable<std::expected<void, McpError>> connect_http_oauth(std::shared_ptr<McpManager> manager,
                                                                  std::string server_id, std::string url,
                                                                  OAuthCreds creds, OAuthConnectOptions options) {
  // Read before anything starts: a close, edit or delete during the start moves it on.
  const auto generation = manager->connection_generation(server_id);
  std::shared_ptr<const OAuthAuthorization> authorization;
  {
    // This client serves only the rebuilding of the state. The block ends its life before the
    // connection starts, and the shared authorization declared outside carries the result over.
    HttpClient client(co_await asio::this_coro::executor, options.http.transport.client);
    auto state = co_await build_oauth_manager(client, url, creds, options.oauth);
    if (!state) co_return std::unexpected(std::move(state.error()));
    // ConnectionTokens dereferences its authorization in the constructor, so an unauthorized state
    // has to be turned away before one is made.
    if (!state->is_authorized()) co_return std::unexpected(McpError::transport("oauth state is not authorized"));
    authorization = state->authorization;
  }
  // The connection's every request carries the restored access token, renewed as it expires.
  HttpConnectOptions http = std::move(options.http);
  http.authorization = std::make_shared<ConnectionTokens>(
      co_await asio::this_coro::executor, std::move(authorization),
      ConnectionTokenOptions{http.transport.client, options.oauth, options.renewal_margin});
  // The options are moved away here, so the token object above had to take its client settings
  // from them first. The URL is moved too, as this is its last use.
  auto service = co_await connect_http_service(manager, server_id, std::move(url), std::nullopt, {}, std::move(http));
  if (!service) co_return std::unexpected(std::move(service.error()));
  // Passing the generation read at the start lets the manager refuse a service whose server entry
  // changed meanwhile, and the caller then gets the abandoned-connect error.
  if (!co_await manager->register_connection(server_id, std::move(*service), "http", generation)) {
    co_return std::unexpected(abandoned_connect_error(server_id));
  }
  co_return std::expected<void, McpError>{};
}

}  // namespace korvane
