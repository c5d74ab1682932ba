/*
 * Chooses the scopes to ask for and builds the URL that starts a sign-in. The scope choice falls
 * through its sources until one names a scope, splitting the challenge's text on the way. The URL
 * is the parsed endpoint with the form-encoded fields appended, and a failed parse is returned as
 * error text.
 */
#include "oauth/authorization_request.hpp"

#include "oauth/client_registration.hpp"
#include "oauth/oauth_url.hpp"

namespace korvane {

std::vector<std::string> split_scopes(std::string_view text) {
  std::vector<std::string> scopes;
  std::size_t start = 0;
  // The bound is inclusive, yet a start at the very end finds only an empty piece. "a  b" gives
  // "a", skips the empty piece at 2, gives "b", then stops with start at 5.
  while (start <= text.size()) {
    auto end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) scopes.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return scopes;
}

std::vector<std::string> chosen_scopes(const OAuthServerInfo& server) {
  if (server.challenge_scope) {
    auto scopes = split_scopes(*server.challenge_scope);
    // A challenge scope that is empty or all blanks counts as naming none, so the metadata is
    // still consulted.
    if (!scopes.empty()) return scopes;
  }
  if (server.resource_metadata && !server.resource_metadata->scopes_supported.empty()) {
    return server.resource_metadata->scopes_supported;
  }
  return server.metadata.scopes_supported;
}

std::expected<std::string, std::string> authorization_url(const AuthorizationRequest& request) {
  auto endpoint = parse_oauth_url(request.authorization_endpoint);
  if (!endpoint) {
    return std::unexpected("unusable authorization endpoint " + request.authorization_endpoint + ": " +
                           endpoint.error());
  }
  std::vector<std::pair<std::string, std::string>> fields{{"response_type", "code"},
                                                          {"client_id", request.client_id},
                                                          {"state", request.state},
                                                          {"code_challenge", request.code_challenge},
                                                          {"code_challenge_method", "S256"},
                                                          {"redirect_uri", request.redirect_uri}};
  if (!request.scopes.empty()) fields.emplace_back("scope", join_scopes(request.scopes));
  fields.emplace_back("resource", request.resource);
  // The endpoint's own query stays (RFC 6749 section 3.1); the fragment was dropped by the parse.
  std::string url = endpoint->text();
  const bool has_parameters = endpoint->has_query && !endpoint->query.empty();
  // An endpoint without a query gets '?', one ending in "?a=b" gets '&', and a bare '?' or a
  // trailing '&' needs no separator.
  if (!endpoint->has_query) url += '?';
  else if (has_parameters && !url.ends_with('&')) url += '&';
  return url + form_encode(fields);
}

}  // namespace korvane
