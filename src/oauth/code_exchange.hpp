#pragma once
// The sign-in between the authorization URL and the tokens: what the start prepared (the
// registered client, the PKCE verifier kept under the request's state) and the exchange of the
// browser's code at the token endpoint (RFC 6749 section 4.1.3, RFC 7636, RFC 8707).
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/http_client.hpp"
#include "oauth/client_authentication.hpp"
#include "oauth/oauth_discovery.hpp"
#include "oauth/oauth_http.hpp"
#include "oauth/token_response.hpp"
#include "secrets/secret_bundle.hpp"

namespace korvane {

struct AuthorizationInProgress {
  OAuthServerInfo server;
  OAuthClient client;
  std::string redirect_uri;
  // The verifier answers only for the state it was issued with.
  std::string state;
  std::string code_verifier;
  std::string authorization_url;
  HttpClientOptions client_options;
  OAuthHttpOptions http;
};

// The token request of the code, authenticated as the registration said.
HttpRequest authorization_code_grant_request(const AuthorizationInProgress& authorization, const std::string& code);

// The token response as it is kept: "bearer" in small letters, the scopes joined by single blanks.
TokenResponse normalized_token_response(TokenResponse token);

// The credentials of the exchanged code, or "token exchange failed: {}" (never quoting a token).
boost::asio::awaitable<std::expected<OAuthCreds, std::string>> exchange_authorization_code(
    const AuthorizationInProgress& authorization, std::string code, std::string state);

}  // namespace korvane
