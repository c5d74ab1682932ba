#pragma once
// The table of operations through which the upstream connections reach the proxy's downstream
// clients: the hooks of every connection, and the lookups by which a server's request is
// forwarded to a client. The proxy implements it; none of its operations but the forward fails
// or waits for a client.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "jsonrpc/peer.hpp"
#include "mcp_client/client_hooks.hpp"

namespace korvane {

enum class DownstreamCapability : std::uint8_t { Sampling = 0, Elicitation = 1, Roots = 2 };

struct DownstreamClientRef {
  std::string name;
  PeerHandle peer;  // the client's connection to the proxy, on which the proxy is the server
  std::uint64_t client_id = 0;
  // The capabilities the client declared in its initialize request (for the sampling-tools check).
  Json capabilities = Json::object();
  // The requests forwarded to this client and not answered yet, counted by every forward to it;
  // none: not counted.
  std::shared_ptr<std::size_t> unanswered;
};

// What a forward to a client may hold: a client that does not answer would otherwise keep every
// request sent to it, and its server waiting, for as long as its session lasts.
struct DownstreamForwarding {
  // Requests one client may leave unanswered; the server's next one is refused at once.
  std::size_t max_unanswered = 64;
  // How long a forwarded request waits for the client's answer; then the client is told it was
  // cancelled and the server gets a time-out. A minute is what servers on the MCP SDKs wait for
  // their own requests unless told otherwise, so a later answer mostly finds its server gone.
  std::chrono::milliseconds answer_timeout{60'000};
};

struct OutgoingFlow {
  std::string server_id;
  std::string client;
  std::string method;
  std::string request_text;
  std::string response_text;
  std::uint64_t ms = 0;
  std::uint16_t status = 0;
};

class DownstreamSink : public McpClientHooks {
 public:
  // The most recently registered client that declared the capability.
  virtual std::optional<DownstreamClientRef> find_client(DownstreamCapability capability) = 0;
  virtual void remove_client(std::uint64_t client_id) = 0;
  virtual void record_outgoing_flow(OutgoingFlow flow) = 0;
  virtual DownstreamForwarding forwarding() const { return {}; }

  // To the most recently registered client that declared the capability the request needs, within
  // the forwarding bounds, each forward recorded as an outgoing flow; a client whose connection
  // turns out dead is removed and the next one asked.
  boost::asio::awaitable<ForwardedAnswer> forward_server_request(const std::string& server_id,
                                                                 const PeerHandle& upstream,
                                                                 const JsonRpcRequest& request) final;

  // Each forward tries at most this many downstream clients whose connections turn out dead.
  static constexpr int kForwardAttempts = 8;
};

}  // namespace korvane
