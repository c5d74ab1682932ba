#pragma once
// The application's handler of one client connection: the server's notifications become window
// events and are passed on to the proxy's clients; the server's sampling, roots and elicitation
// requests are forwarded to a downstream client that can answer them.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "mcp_client/downstream.hpp"
#include "mcp_client/manager.hpp"
#include "jsonrpc/peer.hpp"

namespace korvane {

class McpClientHandler : public PeerHandler {
 public:
  McpClientHandler(std::string server_id, std::shared_ptr<McpManager> manager)
      : server_id_(std::move(server_id)), manager_(std::move(manager)) {}

  boost::asio::awaitable<std::expected<Json, JsonRpcError>> handle_request(const PeerHandle& peer,
                                                                          JsonRpcRequest request) override;
  boost::asio::awaitable<void> handle_notification(const PeerHandle& peer,
                                                   JsonRpcNotification notification) override;
  // Progress is passed on from the reader itself, so it reaches a proxy client before the
  // answer of the same request.
  bool handle_notification_at_once(const PeerHandle& peer, const JsonRpcNotification& notification) override;

  const std::string& server_id() const { return server_id_; }

  // Each forward tries at most this many downstream clients whose connections turn out dead.
  static constexpr int kForwardAttempts = 8;

 private:
  struct NoClient {};
  using ForwardOutcome = std::variant<Json, JsonRpcError, NoClient>;

  void handle_progress(const Json& params);
  void notify_list_changed(const char* kind, ListChangedKind list_kind);
  boost::asio::awaitable<ForwardOutcome> forward_server_request(const PeerHandle& upstream, const JsonRpcId& id,
                                                                DownstreamCapability capability,
                                                                const std::string& method,
                                                                const std::string& request_text,
                                                                const Json& params);

  // The proxy's side, none once the manager has gone.
  std::shared_ptr<DownstreamSink> downstream_sink() const;

  std::string server_id_;
  // Weak: the manager owns the connection that owns this handler.
  std::weak_ptr<McpManager> manager_;
};

// The text form of a progress token: a string as it is, an integer in decimal.
std::optional<std::string> progress_token_text(const Json& token);

}  // namespace korvane
