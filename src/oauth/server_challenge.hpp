#pragma once
// Asking the MCP server itself, without a token, for its 401 challenge: the "WWW-Authenticate"
// header may name the protected resource metadata's location and the scopes to request.
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/http_client.hpp"
#include "oauth/oauth_http.hpp"
#include "oauth/oauth_url.hpp"

namespace korvane {

struct ServerChallenge {
  std::optional<std::string> resource_metadata;
  std::optional<std::string> scope;
};

// A GET of the server's URL first; when that is not answered 401 (many servers answer a GET
// with 404 or 405 and guard only their POST), the initialize request an MCP client opens with,
// POSTed as the streamable HTTP transport sends it. No 401 to either: an empty challenge. Fails
// only when a request got no answer.
boost::asio::awaitable<std::expected<ServerChallenge, std::string>> probe_server_challenge(
    HttpClient& client, const OAuthUrl& server, const OAuthHttpOptions& options);

}  // namespace korvane
