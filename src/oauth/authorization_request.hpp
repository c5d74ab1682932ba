#pragma once
// The authorization request of the code grant with PKCE (RFC 6749 section 4.1.1, RFC 7636,
// RFC 8707) as the URL the browser opens, and the scopes it asks for.
#include <expected>
#include <string>
#include <vector>

#include "oauth/oauth_discovery.hpp"

namespace korvane {

struct AuthorizationRequest {
  std::string authorization_endpoint;
  std::string client_id;
  std::string state;
  std::string code_challenge;  // S256, whatever the metadata advertises
  std::string redirect_uri;
  std::vector<std::string> scopes;
  std::string resource;
};

// The endpoint with the request's parameters added after any query it already has; fails when
// the endpoint is no http or https URL.
std::expected<std::string, std::string> authorization_url(const AuthorizationRequest& request);

// The scopes the server names: its challenge's, else the protected resource metadata's, else
// the authorization server's; none when none names any.
std::vector<std::string> chosen_scopes(const OAuthServerInfo& server);

// A scope text split at blanks, empty pieces dropped.
std::vector<std::string> split_scopes(std::string_view text);

}  // namespace korvane
