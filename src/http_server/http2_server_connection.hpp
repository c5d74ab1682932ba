#pragma once
// One HTTP/2 server connection in clear text, opened with prior knowledge (h2c): the requests of
// the connection are served side by side, each handed to the same hooks as an HTTP/1.1 request.
// nghttp2 and Beast stay inside the .cpp.
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http_server/http_server_connection.hpp"

namespace korvane {

// The HTTP/2 connection preface a prior-knowledge client opens with.
inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Serves an h2c connection whose first bytes (`preread`, possibly the whole preface or part of
// it) were already read. Runs until the client closes, a protocol error has been answered with
// GOAWAY, or no stream was served for `limits.idle_timeout` (a GOAWAY first; a refused stream and
// one whose answer is out are not served); cancelling the task drops the connection at once.
// A refusal on a connection none of whose requests went to the hook ends it as a refusal ends an
// HTTP/1.1 connection: a GOAWAY, the streams already open still served, then the close.
// Each stream has the limits of an HTTP/1.1 request: a header block that does not end within
// the head time-out ends the connection (it holds every stream), a body that does not arrive
// within the body time-out is answered 408, a header list over kRequestHeadLimit 431, and the
// rest of a refused request is read for a moment before its stream is reset. Hooks still
// running when the connection ends are cancelled; a stream the client resets drops its streamed
// body. Everything of the connection runs on the task's executor, the loop's. `activity`, when
// given, learns when a stream is being served.
boost::asio::awaitable<void> serve_http2_connection(boost::asio::ip::tcp::socket socket, HttpRequestHandlers handlers,
                                                    HttpConnectionLimits limits, std::string preread,
                                                    std::shared_ptr<ConnectionActivity> activity = nullptr);

}  // namespace korvane
