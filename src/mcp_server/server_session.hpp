#pragma once
// One MCP session of the streamable HTTP server: its id, its transport and the JSON-RPC peer that
// runs on it with the session's own request handler.
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "jsonrpc/peer.hpp"
#include "mcp_server/server_session_transport.hpp"

namespace korvane {

class ServerSession {
 public:
  ServerSession(std::string id, boost::asio::any_io_executor executor, std::shared_ptr<PeerHandler> handler,
                ServerSessionLimits limits = {});
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;
  // Ends the peer; the session's open streams end with it.
  ~ServerSession();

  const std::string& id() const { return id_; }
  ServerSessionTransport& transport() const { return *transport_; }
  PeerHandle peer() const { return service_->peer(); }
  // Begins ending the session: pending requests fail, open streams end.
  void close() const { service_->cancel(); }

 private:
  std::string id_;
  std::shared_ptr<ServerSessionTransport> transport_;
  std::unique_ptr<PeerService> service_;
};

// 32 hexadecimal digits from the system's secure random source.
std::string new_mcp_session_id();

}  // namespace korvane
