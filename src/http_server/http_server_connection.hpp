#pragma once
// One HTTP/1.1 server connection: requests are read one after the other, each handed to the hook
// and its response written back, streamed bodies as chunks. Beast stays inside the .cpp.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http_server/http_server_message.hpp"

namespace korvane {

class ConnectionActivity;

// Serves the connection until the client closes it or asks to, or a read or write fails; a
// client that goes away during a streamed response ends the stream. Cancelling the task drops
// the connection at once. Failures end the task quietly: they are the client's business.
// `preread` holds bytes already taken from the socket (the protocol sniff). A refused request
// ends the connection. `activity`, when given, learns when a request is in progress.
boost::asio::awaitable<void> serve_http_connection(boost::asio::ip::tcp::socket socket, HttpRequestHandlers handlers,
                                                   HttpConnectionLimits limits = {}, std::string preread = {},
                                                   std::shared_ptr<ConnectionActivity> activity = nullptr);

}  // namespace korvane
