#pragma once
// The loopback listener that receives the browser's redirect at the end of a sign-in: one small
// request per connection, one connection at a time, each answered with a page and closed.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "oauth/oauth_callback.hpp"

namespace korvane {

struct CallbackListenerLimits {
  // Reading a head stops once this much has been read (one further read may overshoot it).
  std::size_t head_cap = 8192;
  std::size_t read_size = 1024;
  // Time allowed for each read of a head; none waits as long as the client keeps the connection
  // open (the callback wait's own deadline still ends everything).
  std::optional<std::chrono::steady_clock::duration> read_timeout;
};

// Serves `listener` until a redirect ends the wait: the code and state of a redirect that carries
// `expected_state`, or the error text of a reported authorization error or of a failed accept.
// The listener is closed when this returns; cancelling the task closes it and any open connection.
boost::asio::awaitable<std::expected<CallbackResult, std::string>> serve_oauth_callback(
    boost::asio::ip::tcp::acceptor listener, std::string expected_state, CallbackListenerLimits limits = {});

// Writes one complete response, then shuts down the sending direction; failures are ignored.
boost::asio::awaitable<void> write_callback_response(boost::asio::ip::tcp::socket& connection, std::string_view status,
                                                     std::string_view body);

}  // namespace korvane
