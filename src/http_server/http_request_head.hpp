#pragma once
// Reading one HTTP/1.1 request in two steps, the head and then the body, so that a request can
// be refused on its head alone; and the head of a streamed response. Included by the connection
// code only: it carries Beast.
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http_server/connection_activity.hpp"
#include "http_server/http_server_connection.hpp"

namespace korvane {

enum class HeadOutcome { Read, TooLarge, Failed };

// Reads the head into `parser` (the body stays unread) and the fields as sent into `as_sent`,
// under the stream's expiry: the first request of a connection must arrive within the head
// time-out; a later one may wait for the idle time-out before its first byte, then has the head
// time-out for the rest. The connection is idle (`activity`) until a byte of the head is there.
boost::asio::awaitable<HeadOutcome> read_request_head(
    boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
    boost::beast::http::request_parser<boost::beast::http::string_body>& parser, HttpHeaders& as_sent,
    const HttpConnectionLimits& limits, bool first_request, ConnectionActivity& activity);

// Reads the body of a request whose head was read (telling a client that waits for leave to
// send it to go on), all of it within the body time-out; http::error::body_limit when it is too
// large, an HttpInputError when a trailer field, the trailers or a chunk-size line pass their
// bounds (the trailers and a chunk-size line may hold what a head may).
boost::asio::awaitable<boost::system::error_code> read_request_body(
    boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
    boost::beast::http::request_parser<boost::beast::http::string_body>& parser, const HttpConnectionLimits& limits);

// The header fields of a request head, each value as sent: the blanks after the colon dropped,
// trailing ones kept.
HttpHeaders headers_as_sent(std::string_view head);

// Status line and fields of a streamed response, with the chunked coding unless `chunked` is
// false, and "Connection: close" unless `keep_alive`.
std::string streamed_response_head(const HttpServerResponse& response, unsigned version, bool keep_alive, bool chunked);

}  // namespace korvane
