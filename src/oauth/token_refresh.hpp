#pragma once
// The refresh-token grant (RFC 6749 section 6) at an authorization server's token endpoint,
// authenticated as the client was registered, naming the MCP server as the resource (RFC 8707).
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/http_client.hpp"
#include "oauth/client_authentication.hpp"
#include "oauth/oauth_http.hpp"
#include "oauth/token_response.hpp"

namespace korvane {

struct RefreshGrant {
  std::string token_endpoint;
  OAuthClient client;
  std::string refresh_token;
  std::string resource;
};

// The grant's request.
HttpRequest refresh_grant_request(const RefreshGrant& grant);

// The new token response; one without a refresh token keeps the one it was refreshed with. The
// error text names the endpoint and the server's OAuth error, never a token.
boost::asio::awaitable<std::expected<TokenResponse, std::string>> refresh_access_token(HttpClient& client,
                                                                                      const RefreshGrant& grant,
                                                                                      const OAuthHttpOptions& options);

}  // namespace korvane
