#pragma once
// The accept loop of our HTTP servers: every accepted connection is served as a task of its own
// until the client leaves or the shutdown token is cancelled, which drops it at once.
#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mcp/http_server_connection.hpp"
#include "runtime/cancellation_token.hpp"

namespace korvane {

// The hook that serves the requests of a connection from this peer.
using ConnectionHookFactory = std::function<HttpRequestHook(const boost::asio::ip::tcp::endpoint& peer)>;

// Accepts until `shutdown` is cancelled, then closes the listener. A failed accept is followed
// by a pause of `retry_pause` (which does not watch the token) and the loop goes on; connection
// tasks are neither counted nor awaited.
boost::asio::awaitable<void> run_http_accept_loop(boost::asio::ip::tcp::acceptor listener, ConnectionHookFactory hooks,
                                                  CancellationToken shutdown,
                                                  std::chrono::milliseconds retry_pause = std::chrono::milliseconds(100));

// Serves one connection until it ends or `shutdown` is cancelled, whichever comes first.
boost::asio::awaitable<void> serve_http_connection_until(boost::asio::ip::tcp::socket socket, HttpRequestHook hook,
                                                         CancellationToken shutdown);

// The peer as text: "1.2.3.4:5" for IPv4, "[::1]:5" for IPv6.
std::string peer_address_text(const boost::asio::ip::tcp::endpoint& peer);

}  // namespace korvane
