#pragma once
// Finding a protected MCP server's authorization server and its endpoints, as the MCP
// authorization rules describe it:
//   1. the server's own 401 challenge (to a GET, or else to a POST of an initialize request) may
//      name its protected resource metadata and the scopes to request;
//   2. then (also when that location answers 4xx) at its well-known locations, path-inserted,
//      then at the root;
//   3. the first authorization server it lists is asked for its metadata (RFC 8414 and OpenID
//      Connect discovery locations, path-aware); a server without protected resource metadata
//      is its own authorization server, at its origin;
//   4. an authorization server without any metadata document is taken to have the default
//      endpoints "/authorize", "/token" and "/register".
// A location that answers 4xx is skipped; no answer at all, a 5xx answer or an unusable
// document ends the discovery with an error.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/http_client.hpp"
#include "oauth/oauth_http.hpp"
#include "oauth/oauth_metadata.hpp"
#include "oauth/oauth_url.hpp"
#include "secrets/secret_bundle.hpp"

namespace korvane {

struct OAuthServerInfo {
  // The MCP server's URL in canonical form: the "resource" of authorization and token requests.
  std::string resource;
  // The authorization server that was asked (its issuer URL).
  std::string authorization_server;
  std::optional<ProtectedResourceMetadata> resource_metadata;
  // The "scope" of the server's 401 challenge, when it named one.
  std::optional<std::string> challenge_scope;
  AuthorizationServerMetadata metadata;
  // False when no metadata document was found and the default endpoints are used.
  bool metadata_found = false;
};

// `creds` marked as issued by `server`'s authorization server, at its token endpoint.
OAuthCreds issued_by(OAuthCreds creds, const OAuthServerInfo& server);

// Holds a restored server to the authorization server that issued `creds`: refused (the text
// asks for a new sign-in) when discovery now names another one; the stored token endpoint is the
// one to use. Credentials that do not say who issued them are taken as they are.
std::expected<void, std::string> keep_to_issuer(OAuthServerInfo& server, const OAuthCreds& creds);

boost::asio::awaitable<std::expected<OAuthServerInfo, std::string>> discover_oauth_server(
    HttpClient& client, const OAuthUrl& server, const OAuthHttpOptions& options);

// The candidate locations of an authorization server's metadata, in the order they are tried.
std::vector<std::string> authorization_server_metadata_urls(const OAuthUrl& issuer);
// The candidate locations of a server's protected resource metadata, without a challenge's.
std::vector<std::string> protected_resource_metadata_urls(const OAuthUrl& server);

// Whether two issuer identifiers name one authorization server: equal in canonical form (small
// letters in scheme and host, no default port), a trailing "/" aside.
bool same_issuer(std::string_view a, std::string_view b);

// True when the metadata's `resource` names this server: the same origin, and a path that is
// the server's path or one of its parent paths.
bool resource_covers(const OAuthUrl& resource, const OAuthUrl& server);

}  // namespace korvane
