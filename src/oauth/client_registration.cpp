/*
 * Registers this program at an authorization server by posting a JSON description of a public
 * client and reading back the client that was granted. The body is built separately from the
 * sending, and the answer goes to client_from_registration, which may return a client with a
 * secret although none was asked for. Each failure after the request is reported with the
 * endpoint, except a failed fetch, whose error is passed on unchanged.
 */
#include "oauth/client_registration.hpp"

#include "records/json_text.hpp"

namespace korvane {

namespace asio = boost::asio;

std::string join_scopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& scope : scopes) {
    // The blank goes in front of each scope once there is text, so "a" and "b" give "a b" with
    // nothing trailing, and an empty list gives an empty string.
    if (!out.empty()) out += ' ';
    out += scope;
  }
  return out;
}

Json client_registration_body(const ClientRegistration& registration) {
  Json body{{"client_name", registration.client_name},
            {"redirect_uris", Json::array({registration.redirect_uri})},
            {"grant_types", Json::array({"authorization_code", "refresh_token"})},
            {"token_endpoint_auth_method", "none"},
            {"response_types", Json::array({"code"})}};
  if (!registration.scopes.empty()) body["scope"] = join_scopes(registration.scopes);
  return body;
}

asio::awaitable<std::expected<OAuthClient, std::string>> register_oauth_client(HttpClient& client,
                                                                               const std::string& registration_endpoint,
                                                                               const ClientRegistration& registration,
                                                                               const OAuthHttpOptions& options) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = registration_endpoint;
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "application/json");
  request.body = write_compact(client_registration_body(registration));
  auto reply = co_await fetch_oauth_json(client, std::move(request), options);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const int status = reply->head.status;
  // Any 2xx status counts as success, so 200 is taken as well as 201, while a redirect status such
  // as 302 is a refusal.
  if (status < 200 || status >= 300) {
    co_return std::unexpected("registration endpoint " + registration_endpoint +
                              " refused the registration: " + oauth_error_text(status, reply->body));
  }
  // The body is dereferenced on the next step, so a success without readable JSON has to end here.
  if (!reply->body) co_return std::unexpected("registration endpoint " + registration_endpoint + " answered without JSON");
  auto registered = client_from_registration(*reply->body);
  if (!registered) {
    co_return std::unexpected("registration endpoint " + registration_endpoint + " answered unusably: " +
                              registered.error());
  }
  co_return std::move(*registered);
}

}  // namespace korvane
