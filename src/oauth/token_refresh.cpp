/*
 * Exchanges a refresh token for a new access token in one POST. refresh_grant_request turns the
 * grant into a form-encoded request, refresh_access_token sends it through fetch_oauth_json and
 * read_token_response reads the JSON that comes back. A failure at any of these steps ends the
 * coroutine with an error text, and nothing here tries again.
 */
#include "oauth/token_refresh.hpp"

#include "oauth/oauth_url.hpp"

namespace korvane {

namespace asio = boost::asio;

HttpRequest refresh_grant_request(const RefreshGrant& grant) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = grant.token_endpoint;
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.headers.set("Accept", "application/json");
  std::vector<std::pair<std::string, std::string>> form{{"grant_type", "refresh_token"},
                                                        {"refresh_token", grant.refresh_token}};
  // Gets the request and the form, so it has to run before form_encode: a field added to the form
  // after the body is built would never be sent.
  authenticate_token_request(grant.client, request, form);
  form.emplace_back("resource", grant.resource);
  request.body = form_encode(form);
  return request;
}

asio::awaitable<std::expected<TokenResponse, std::string>> refresh_access_token(HttpClient& client,
                                                                               const RefreshGrant& grant,
                                                                               const OAuthHttpOptions& options) {
  HttpRequest request = refresh_grant_request(grant);
  auto reply = co_await fetch_oauth_json(client, std::move(request), options);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const int status = reply->head.status;
  if (status < 200 || status >= 300) {
    co_return std::unexpected("token endpoint " + grant.token_endpoint + " refused the refresh: " +
                              oauth_error_text(status, reply->body));
  }
  // Looked at only after the status, so a refusal without a JSON body is still reported as a
  // refusal.
  if (!reply->body) co_return std::unexpected("token endpoint " + grant.token_endpoint + " did not answer with JSON");
  auto token = read_token_response(*reply->body);
  if (!token) {
    co_return std::unexpected("unreadable token response from " + grant.token_endpoint + ": " + token.error());
  }
  // A server may leave the refresh token out when the old one stays valid; without this line a
  // caller storing the result would lose it.
  if (!token->refresh_token) token->refresh_token = grant.refresh_token;
  co_return std::move(*token);
}

}  // namespace korvane
