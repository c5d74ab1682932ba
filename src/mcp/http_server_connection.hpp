#pragma once
// One HTTP/1.1 server connection: requests are read one after the other, each handed to the hook
// and its response written back, streamed bodies as chunks. Beast stays inside the .cpp.
#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mcp/http_server_message.hpp"

namespace korvane {

using HttpRequestHook = std::function<boost::asio::awaitable<HttpServerResponse>(HttpServerRequest)>;

struct HttpConnectionLimits {
  // A larger request body is answered 413 and ends the connection.
  std::uint64_t body_limit = 16 * 1024 * 1024;
};

// Serves the connection until the client closes it or asks to, or a read or write fails; a
// client that goes away during a streamed response ends the stream. Cancelling the task drops
// the connection at once. Failures end the task quietly: they are the client's business.
boost::asio::awaitable<void> serve_http_connection(boost::asio::ip::tcp::socket socket, HttpRequestHook hook,
                                                   HttpConnectionLimits limits = {});

}  // namespace korvane
