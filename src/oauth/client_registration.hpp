#pragma once
// Dynamic client registration (RFC 7591) of this program as a public client that signs in with
// the authorization code grant through a loopback redirect.
#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/http_client.hpp"
#include "oauth/client_authentication.hpp"
#include "oauth/oauth_http.hpp"
#include "records/json_types.hpp"

namespace korvane {

struct ClientRegistration {
  std::string client_name;
  std::string redirect_uri;
  std::vector<std::string> scopes;  // "scope" is sent only when there are any
};

// The registration request's JSON body.
Json client_registration_body(const ClientRegistration& registration);

// The client the authorization server registered: its id and, when the server made it a
// confidential client, its secret and token endpoint authentication. The error names the
// endpoint and the server's refusal.
boost::asio::awaitable<std::expected<OAuthClient, std::string>> register_oauth_client(
    HttpClient& client, const std::string& registration_endpoint, const ClientRegistration& registration,
    const OAuthHttpOptions& options);

// Scopes joined by single blanks.
std::string join_scopes(const std::vector<std::string>& scopes);

}  // namespace korvane
