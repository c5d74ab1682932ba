/*
 * Trades the browser's authorization code for tokens and returns them as credentials ready to be
 * stored. The exchange first checks the client and the state, then builds the form request, sends
 * it, reads the reply and normalizes the token before joining it with the client and server
 * details. Failures along this path come back as text with one common prefix, added by
 * exchange_failure.
 */
#include "oauth/code_exchange.hpp"

#include <boost/asio/this_coro.hpp>

#include "oauth/authorization_request.hpp"
#include "oauth/client_registration.hpp"
#include "oauth/oauth_url.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

// Changes only A to Z, so the result does not depend on the process locale and other bytes pass
// through untouched.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// A body that reads as a token response is taken whatever the status, unless it is an OAuth
// error answer; some servers answer a granted code with 201 or a body the stricter readings reject.
std::expected<TokenResponse, std::string> token_from_reply(const OAuthJsonReply& reply, const std::string& endpoint) {
  const int status = reply.head.status;
  // Tested before the status and before the token is read, so an error answer sent with status 200
  // is still a refusal.
  if (is_oauth_error_answer(reply.body)) {
    return std::unexpected("token endpoint " + endpoint + " refused the code: " + oauth_error_text(status, reply.body));
  }
  if (!reply.body) {
    return std::unexpected("token endpoint " + endpoint + " answered HTTP " + std::to_string(status) +
                           " without a JSON body");
  }
  auto token = read_token_response(*reply.body);
  if (token) return token;
  // A token was not readable at this point. With a status such as 502 the status explains more
  // than the parse error, so the parse error is reported only for 200.
  if (status != 200) return std::unexpected("token endpoint " + endpoint + " answered HTTP " + std::to_string(status));
  return std::unexpected("unreadable token response from " + endpoint + ": " + token.error());
}

std::unexpected<std::string> exchange_failure(const std::string& reason) {
  return std::unexpected<std::string>("token exchange failed: " + reason);
}

}  // namespace

HttpRequest authorization_code_grant_request(const AuthorizationInProgress& authorization, const std::string& code) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = authorization.server.metadata.token_endpoint;
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.headers.set("Accept", "application/json");
  std::vector<std::pair<std::string, std::string>> form{
      {"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", authorization.redirect_uri}};
  // Depending on the client's method this adds a header or form fields, so it must run before the
  // form is encoded into the body; fields added later would not be sent.
  authenticate_token_request(authorization.client, request, form);
  form.emplace_back("code_verifier", authorization.code_verifier);
  form.emplace_back("resource", authorization.server.resource);
  request.body = form_encode(form);
  return request;
}

TokenResponse normalized_token_response(TokenResponse token) {
  // Only spellings of bearer are unified, so "Bearer" becomes "bearer" while another token type
  // keeps its own case.
  if (lower(token.token_type) == "bearer") token.token_type = "bearer";
  if (token.scope) token.scope = join_scopes(split_scopes(*token.scope));
  return token;
}

// The authorization is taken by reference and used again after the fetch suspends, so the caller
// must keep it alive until the coroutine has finished.
asio::awaitable<std::expected<OAuthCreds, std::string>> exchange_authorization_code(
    const AuthorizationInProgress& authorization, std::string code, std::string state) {
  if (authorization.client.client_id.empty()) co_return exchange_failure("no client is registered");
  // Checked before the request is built, so a code that arrives with a foreign state is never sent
  // along with this authorization's verifier.
  if (state != authorization.state) co_return exchange_failure("the state was not issued by this authorization");
  const std::string& endpoint = authorization.server.metadata.token_endpoint;
  HttpRequest request = authorization_code_grant_request(authorization, code);
  HttpClient client(co_await asio::this_coro::executor, authorization.client_options);
  auto reply = co_await fetch_oauth_json(client, std::move(request), authorization.http);
  if (!reply) co_return exchange_failure(reply.error());
  auto token = token_from_reply(*reply, endpoint);
  if (!token) co_return exchange_failure(token.error());
  co_return issued_by(creds_of(authorization.client, write_token_response(normalized_token_response(std::move(*token)))),
                      authorization.server);
}

}  // namespace korvane
