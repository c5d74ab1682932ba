#pragma once
// The client side of one MCP connection: the initialize handshake and the running service that
// the connection's owner keeps (its peer handle, the server's initialize result, cancellation).
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "jsonrpc/peer.hpp"

namespace korvane {

inline constexpr const char* kMcpProtocolVersion = "2025-11-25";

// capabilities {elicitation, roots, sampling} (each empty), clientInfo {name, version},
// protocolVersion; members sorted, nothing else.
Json initialize_params();

struct HandshakeOptions {
  std::chrono::nanoseconds limit = std::chrono::seconds(15);
};

class McpClientService {
 public:
  McpClientService(std::unique_ptr<PeerService> service, Json server_info);
  // Dropping the service ends the connection.
  ~McpClientService();

  PeerHandle peer() const { return service_->peer(); }
  // The server's initialize result.
  const Json& peer_info() const { return server_info_; }
  // Begins ending the connection; returns at once.
  void cancel() const { service_->cancel(); }
  // Resolves when the connection's I/O has ended and the transport is released.
  boost::asio::awaitable<void> wait_closed() const { return service_->wait_closed(); }
  boost::asio::awaitable<void> cancel_and_wait() const;
  std::optional<std::string> close_reason() const { return service_->close_reason(); }

 private:
  std::unique_ptr<PeerService> service_;
  Json server_info_;
};

// Sends "initialize", waits for its result, sends "notifications/initialized" and starts the
// service with `handler`, all within `options.limit`. While waiting, a "ping" from the server is
// answered, a logging message goes to the handler, anything else is skipped. The error is the
// text the connect functions carry: "initialize timed out after {}s" when the limit passed.
// On failure the transport is released (a child process is killed).
boost::asio::awaitable<std::expected<std::shared_ptr<McpClientService>, std::string>> run_client_handshake(
    boost::asio::any_io_executor executor, std::shared_ptr<McpTransport> transport,
    std::shared_ptr<PeerHandler> handler, HandshakeOptions options = {});

}  // namespace korvane
