#pragma once
// The loopback listener that receives the browser's redirect at the end of a sign-in: one small
// request per connection, each answered with a page and closed. Connections are served side by
// side, so a local client that connects and sends nothing cannot hold the redirect back.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "oauth/oauth_callback.hpp"

namespace korvane {

struct CallbackListenerLimits {
  // Reading a head stops once this much has been read (one further read may overshoot it).
  std::size_t head_cap = 8192;
  std::size_t read_size = 1024;
  // One deadline for a connection's whole request, from its accept: bytes that trickle in do
  // not extend it, so no client keeps its connection for longer than this.
  std::chrono::steady_clock::duration read_timeout = std::chrono::seconds(10);
  // Connections served at once (at least one). A browser opens a few (the redirect, an icon,
  // speculative ones); past the bound the oldest connection still waiting for its head is
  // dropped for the new one, so idle connections cannot keep the redirect out.
  std::size_t max_connections = 16;
};

// Serves `listener` until a redirect ends the wait: the code and state of a redirect that carries
// `expected_state`, or the error text of a reported authorization error or of a failed accept.
// The listener and every open connection are closed when this returns or is cancelled.
boost::asio::awaitable<std::expected<CallbackResult, std::string>> serve_oauth_callback(
    boost::asio::ip::tcp::acceptor listener, std::string expected_state, CallbackListenerLimits limits = {});

}  // namespace korvane
