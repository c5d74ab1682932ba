#pragma once
// Opening a child-process connection: resolve the command, start the child, run the handshake.
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mcp_client/client_service.hpp"
#include "mcp_client/manager.hpp"
#include "mcp_client/mcp_error.hpp"
#include "mcp_client/stdio_transport.hpp"

namespace korvane {

struct StdioConnectOptions {
  StdioOptions stdio;
  HandshakeOptions handshake;
};

// The running service of a started and initialized child-process server, handled by an
// McpClientHandler for `server_id`; registering it with the manager is the caller's step. Every
// failure is McpError::Transport: the not-found message (with an install hint) for a program
// that does not exist, the system's "{text} (os error {code})" for other start failures, and the
// handshake's texts ("initialize timed out after {}s", ...), followed by the server's last lines
// of stderr when it wrote any (with_server_stderr). A failed attempt leaves no child.
boost::asio::awaitable<std::expected<std::shared_ptr<McpClientService>, McpError>> connect_stdio_service(
    std::shared_ptr<McpManager> manager, std::string server_id, std::string command, std::vector<std::string> args,
    std::map<std::string, std::string> env, StdioConnectOptions options = {});

// Starts the server as above and registers it under `server_id` with the label "stdio". A server
// that was disconnected, edited or deleted while it started is not registered: its new child is
// ended and the connect fails with abandoned_connect_error.
boost::asio::awaitable<std::expected<void, McpError>> connect_stdio(std::shared_ptr<McpManager> manager,
                                                                    std::string server_id, std::string command,
                                                                    std::vector<std::string> args,
                                                                    std::map<std::string, std::string> env,
                                                                    StdioConnectOptions options = {});

}  // namespace korvane
