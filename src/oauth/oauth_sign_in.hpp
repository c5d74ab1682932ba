#pragma once
// One OAuth sign-in from start to outcome: the loopback listener and the redirect URI of its
// port, discovery, a fresh client registration, PKCE and the authorization URL; then the flow's
// wait task, which serves the browser's redirect, exchanges the code and records the outcome in
// the flow registry. Starts never share anything, also for the same server.
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/http_client.hpp"
#include "oauth/code_exchange.hpp"
#include "oauth/oauth_flows.hpp"
#include "oauth/oauth_http.hpp"

namespace korvane {

inline constexpr std::string_view kOAuthClientName = "MCP Korvane";
inline constexpr std::string_view kAuthorizationTimedOut = "authorization timed out \u2014 try again";
inline constexpr std::string_view kTokenExchangeTimedOut = "token exchange timed out \u2014 try again";

struct OAuthSignInOptions {
  // From the wait task's first run until a proper redirect arrives.
  std::chrono::steady_clock::duration callback_limit = std::chrono::seconds(300);
  // From the accepted redirect until the token endpoint has answered.
  std::chrono::steady_clock::duration exchange_limit = std::chrono::seconds(30);
  // The whole request head of each connection to the redirect listener: a local client that
  // connects and stays silent, or sends a byte now and then, is closed after it.
  std::chrono::steady_clock::duration callback_read_timeout = std::chrono::seconds(10);
  // The whole start, discovery and registration included: servers that answer slowly at every
  // location must not keep the window waiting without a flow to cancel.
  std::chrono::steady_clock::duration start_limit = std::chrono::seconds(60);
  // Discovery, registration and the code exchange.
  HttpClientOptions client;
  OAuthHttpOptions http;
};

struct OAuthFlowStart {
  std::string flow_id;
  std::string auth_url;
};

// Registers a Pending flow with its wait task attached and answers its id and authorization
// URL; on failure nothing is left behind (no entry, no task, no listener) and the error is the
// text the window shows.
boost::asio::awaitable<std::expected<OAuthFlowStart, std::string>> start_oauth_flow(
    std::shared_ptr<OAuthFlows> flows, std::string server_url, OAuthSignInOptions options);

// The wait task's body: the redirect within the callback limit, the exchange within the
// exchange limit, then the outcome recorded (discarded when the flow was removed meanwhile).
boost::asio::awaitable<void> run_oauth_flow(std::shared_ptr<OAuthFlows> flows, std::string flow_id,
                                            boost::asio::ip::tcp::acceptor listener, std::string expected_state,
                                            AuthorizationInProgress authorization, OAuthSignInOptions options);

}  // namespace korvane
