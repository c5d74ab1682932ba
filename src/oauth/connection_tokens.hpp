#pragma once
// The access token of one OAuth connection. It is renewed with the refresh token when its
// lifetime is nearly over, and once when the server calls it invalid; the tokens obtained so stay
// with the connection and are never stored (a later connect refreshes from the stored ones).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/http_client.hpp"
#include "mcp_client/http_transport.hpp"
#include "oauth/oauth_http.hpp"
#include "oauth/oauth_state.hpp"
#include "runtime/async_mutex.hpp"

namespace korvane {

struct ConnectionTokenOptions {
  HttpClientOptions client;
  OAuthHttpOptions http;
  // A token is renewed this long before its lifetime ends, or at half its lifetime when that
  // is shorter.
  std::chrono::steady_clock::duration margin = std::chrono::seconds(30);
};

class ConnectionTokens final : public HttpAuthorization {
 public:
  // `authorization` holds a token obtained just now: its lifetime counts from here.
  ConnectionTokens(boost::asio::any_io_executor executor, std::shared_ptr<const OAuthAuthorization> authorization,
                   ConnectionTokenOptions options);

  std::optional<std::string> header() const override;
  boost::asio::awaitable<bool> renew(std::optional<Refusal> refused) override;

 private:
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<const OAuthAuthorization> current() const;
  void hold(std::shared_ptr<const OAuthAuthorization> authorization);
  bool due() const;
  // The refresh grant; false when there is no refresh token or the server refuses it.
  boost::asio::awaitable<bool> refresh();

  boost::asio::any_io_executor executor_;
  ConnectionTokenOptions options_;
  std::shared_ptr<const OAuthAuthorization> current_;
  std::optional<Clock::time_point> renew_at_;
  // One refresh at a time: the requests that find the token due or refused wait for it.
  AsyncMutex refreshing_;
};

}  // namespace korvane
