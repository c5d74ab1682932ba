#pragma once
// The application's handler of one client connection: the server's notifications become window
// events and are passed on to the manager's hooks; the server's sampling, roots and elicitation
// requests go to the hooks too, and are answered as by a client without the capability when
// nobody there takes them.
#include <cstdint>
#include <memory>
#include <string>

#include "jsonrpc/peer.hpp"
#include "mcp_client/client_hooks.hpp"
#include "mcp_client/manager.hpp"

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

 private:
  void handle_progress(const Json& params);
  void notify_list_changed(const char* kind, ListChangedKind list_kind);

  // None once the manager has gone.
  std::shared_ptr<McpClientHooks> client_hooks() const;

  std::string server_id_;
  // Weak: the manager owns the connection that owns this handler.
  std::weak_ptr<McpManager> manager_;
};

// The text form of a progress token: a string as it is, an integer in decimal.
std::optional<std::string> progress_token_text(const Json& token);

}  // namespace korvane
