#pragma once
// Opening a streamable HTTP connection: check the custom headers, settle the Authorization
// header, start the transport and run the handshake.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "mcp_client/client_service.hpp"
#include "mcp_client/http_transport.hpp"
#include "mcp_client/manager.hpp"
#include "mcp_client/mcp_error.hpp"

namespace korvane {

// Validated custom headers: names in lower case, values byte for byte as stored.
using CustomHeaders = std::unordered_map<std::string, std::string>;

// Checks one entry and inserts it under its lower-case name, replacing an earlier one.
std::expected<void, McpError> insert_custom_headers(CustomHeaders& into, std::string_view name, std::string_view value);

// Every entry in name order; the first invalid one ends the build with its error.
std::expected<CustomHeaders, McpError> build_header_map(const std::map<std::string, std::string>& headers);

// Trims white space, drops one leading "Bearer " (any letter case) and trims again.
std::string normalize_bearer_token(std::string_view token);

struct HttpConnectOptions {
  HandshakeOptions handshake;  // its limit covers connecting and initialize
  HttpTransportOptions transport;
  // The Authorization of each request, for an authorization flow whose tokens change; not used
  // together with a bearer token.
  std::shared_ptr<HttpAuthorization> authorization;
};

// The running service of an initialized streamable HTTP server, handled by an McpClientHandler
// for `server_id`; registering it with the manager is the caller's step. Every failure is
// McpError::Transport. Header and Authorization problems are found before any request is sent.
boost::asio::awaitable<std::expected<std::shared_ptr<McpClientService>, McpError>> connect_http_service(
    std::shared_ptr<McpManager> manager, std::string server_id, std::string url,
    std::optional<std::string> bearer_token, std::map<std::string, std::string> headers,
    HttpConnectOptions options = {});

// Connects as above and registers the connection under `server_id` with the label "http". A
// server that was disconnected, edited or deleted while the handshake ran is not registered: its
// new connection is ended and the connect fails with abandoned_connect_error.
boost::asio::awaitable<std::expected<void, McpError>> connect_http(std::shared_ptr<McpManager> manager,
                                                                   std::string server_id, std::string url,
                                                                   std::optional<std::string> bearer_token,
                                                                   std::map<std::string, std::string> headers,
                                                                   HttpConnectOptions options = {});

}  // namespace korvane
