#include "oauth/token_refresh.hpp"

#include "oauth/oauth_url.hpp"

namespace korvane {

namespace asio = boost::asio;

std::string refresh_grant_body(const RefreshGrant& grant) {
  return form_encode({{"grant_type", "refresh_token"},
                      {"refresh_token", grant.refresh_token},
                      {"client_id", grant.client_id},
                      {"resource", grant.resource}});
}

asio::awaitable<std::expected<TokenResponse, std::string>> refresh_access_token(HttpClient& client,
                                                                               const RefreshGrant& grant,
                                                                               const OAuthHttpOptions& options) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = grant.token_endpoint;
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.headers.set("Accept", "application/json");
  request.body = refresh_grant_body(grant);
  auto reply = co_await fetch_oauth_json(client, std::move(request), options);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const int status = reply->head.status;
  if (status < 200 || status >= 300) {
    co_return std::unexpected("token endpoint " + grant.token_endpoint + " refused the refresh: " +
                              oauth_error_text(status, reply->body));
  }
  if (!reply->body) co_return std::unexpected("token endpoint " + grant.token_endpoint + " did not answer with JSON");
  auto token = read_token_response(*reply->body);
  if (!token) {
    co_return std::unexpected("unreadable token response from " + grant.token_endpoint + ": " + token.error());
  }
  if (!token->refresh_token) token->refresh_token = grant.refresh_token;
  co_return std::move(*token);
}

}  // namespace korvane
