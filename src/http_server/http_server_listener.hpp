#pragma once
// The accept loop of our HTTP servers: every accepted connection is served as a task of its own
// until the client leaves or the shutdown token is cancelled, which drops it at once.
#include <chrono>
#include <cstddef>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http_server/http_server_connection.hpp"
#include "runtime/cancellation_token.hpp"

namespace korvane {

// The handlers that serve the requests of a connection from this peer.
using ConnectionHandlersFactory = std::function<HttpRequestHandlers(const boost::asio::ip::tcp::endpoint& peer)>;

struct HttpListenerOptions {
  // After a failed accept the loop pauses this long (the pause does not watch the token).
  std::chrono::milliseconds retry_pause{100};
  // Connections served at once, so that a flood of connections cannot take every descriptor of
  // the process. One more closes the connection idle the longest to make room; only when every
  // connection has a request in progress is it answered 503 and closed at once.
  std::size_t max_connections = 512;
  HttpConnectionLimits limits;
};

// Accepts until `shutdown` is cancelled, then closes the listener.
boost::asio::awaitable<void> run_http_accept_loop(boost::asio::ip::tcp::acceptor listener,
                                                  ConnectionHandlersFactory handlers, CancellationToken shutdown,
                                                  HttpListenerOptions options = {});

// Serves one connection, HTTP/2 when the client opens with the HTTP/2 preface (prior knowledge)
// and HTTP/1.1 otherwise, until it ends or `shutdown` is cancelled, whichever comes first.
boost::asio::awaitable<void> serve_http_connection_until(boost::asio::ip::tcp::socket socket,
                                                         HttpRequestHandlers handlers, CancellationToken shutdown,
                                                         HttpConnectionLimits limits = {});

// The peer as text: "1.2.3.4:5" for IPv4, "[::1]:5" for IPv6.
std::string peer_address_text(const boost::asio::ip::tcp::endpoint& peer);

}  // namespace korvane
