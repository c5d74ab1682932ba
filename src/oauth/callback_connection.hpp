#pragma once
// One connection of the loopback listener: its request head read under one deadline, the page
// that answers it, and the close.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "oauth/callback_admission.hpp"
#include "oauth/callback_listener.hpp"
#include "oauth/oauth_callback.hpp"

namespace korvane {

// Reads the request head, answers it and closes the connection; the end of the wait when the
// request brings it. A connection whose head does not arrive within `limits.read_timeout`, whose
// read fails, or that was dropped before its head arrived is closed without an answer.
boost::asio::awaitable<std::optional<std::expected<CallbackResult, std::string>>> serve_callback_connection(
    boost::asio::ip::tcp::socket socket, std::string_view expected_state, const CallbackListenerLimits& limits,
    const CallbackAdmission::Ticket& ticket);

// Writes one complete response, then shuts down the sending direction; failures are ignored.
boost::asio::awaitable<void> write_callback_response(boost::beast::tcp_stream& connection, std::string_view status,
                                                     std::string_view body);

}  // namespace korvane
