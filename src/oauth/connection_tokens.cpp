/*
 * Supplies the Authorization header for a connection and replaces the token behind it when it is
 * due or refused. hold installs a token and computes its renewal time, and renew decides under a
 * mutex whether refresh must run. A successful refresh goes back through hold, so token and
 * renewal time change together with no suspension between them.
 */
#include "oauth/connection_tokens.hpp"

#include "oauth/oauth_log.hpp"
#include "oauth/token_refresh.hpp"
#include "oauth/www_authenticate.hpp"
#include "telemetry/logging.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

std::string bearer_header(const OAuthAuthorization& authorization) {
  return "Bearer " + authorization.token.access_token;
}

bool calls_token_invalid(std::string_view challenge) {
  // Other challenges, such as "insufficient_scope", do not start a refresh.
  return challenge_param(challenge, "error") == "invalid_token";
}

}  // namespace

ConnectionTokens::ConnectionTokens(asio::any_io_executor executor,
                                   std::shared_ptr<const OAuthAuthorization> authorization,
                                   ConnectionTokenOptions options)
    : executor_(executor), options_(std::move(options)), refreshing_(executor) {
  hold(std::move(authorization));
}

std::optional<std::string> ConnectionTokens::header() const { return bearer_header(*current()); }

std::shared_ptr<const OAuthAuthorization> ConnectionTokens::current() const { return current_; }

void ConnectionTokens::hold(std::shared_ptr<const OAuthAuthorization> authorization) {
  std::optional<Clock::time_point> renew_at;
  // A lifetime of 0 says nothing usable; such a token is renewed only once it is refused.
  if (const auto seconds = authorization->token.expires_in; seconds && *seconds > 0) {
    // Lifetimes beyond a year are taken as a year: nothing is renewed that late anyway, and the
    // sum stays far from overflowing.
    const Clock::duration lifetime = std::chrono::seconds(std::min<std::uint64_t>(*seconds, 365ull * 24 * 3600));
    // With a 30 second margin, a 3600 second token is renewed after 3570 seconds. A 40 second
    // token uses half its lifetime instead and is renewed after 20, so a short token is not due
    // the moment it arrives.
    renew_at = Clock::now() + lifetime - std::min(options_.margin, lifetime / 2);
  }
  current_ = std::move(authorization);
  renew_at_ = renew_at;
}

bool ConnectionTokens::due() const {
  return renew_at_ && Clock::now() >= *renew_at_;
}

// True tells the caller that the token was replaced. A refusal of a header that is no longer
// current therefore returns true without a second refresh, while a token that is no longer due
// after the wait returns false.
asio::awaitable<bool> ConnectionTokens::renew(std::optional<Refusal> refused) {
  if (refused ? !calls_token_invalid(refused->challenge) : !due()) co_return false;
  auto guard = co_await refreshing_.lock();
  if (!guard) co_return false;
  // Another request may have renewed the token while this one waited.
  if (refused ? refused->header != header() : !due()) co_return static_cast<bool>(refused);
  co_return co_await refresh();
}

asio::awaitable<bool> ConnectionTokens::refresh() {
  // This copy of the pointer keeps the old authorization alive while the refresh is suspended.
  const auto held = current();
  if (!held->token.refresh_token) co_return false;
  RefreshGrant grant{held->server.metadata.token_endpoint, held->client, *held->token.refresh_token,
                     held->server.resource};
  HttpClient client(executor_, options_.client);
  auto token = co_await refresh_access_token(client, grant, options_.http);
  // Failure leaves the token and its renewal time as they were, so a token that was due stays due
  // and the next call tries again.
  if (!token) {
    log_event(LogLevel::Warn, kOAuthLogTarget, "oauth token refresh during the connection failed",
              OrderedJson{{"error", token.error()}});
    co_return false;
  }
  // The held object is shared and const, so a changed copy replaces it and other holders keep
  // seeing a consistent old one.
  auto next = std::make_shared<OAuthAuthorization>(*held);
  next->token = std::move(*token);
  hold(std::move(next));
  co_return true;
}

}  // namespace korvane
