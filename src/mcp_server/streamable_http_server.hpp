#pragma once
// The server role of MCP's streamable HTTP transport: one service per endpoint, with its own
// in-memory session manager. POST carries one client message (an initialize request opens a
// session and names it in "Mcp-Session-Id"), GET opens the session's stream for server-initiated
// messages, DELETE ends the session. Each session runs our JSON-RPC peer with a handler of its own.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http_server/http_server_message.hpp"
#include "mcp_server/server_session_transport.hpp"
#include "mcp_server/streamable_http_rules.hpp"
#include "runtime/cancellation_token.hpp"

namespace korvane {

class PeerHandler;

// Called once per new session.
using McpSessionHandlerFactory = std::function<std::shared_ptr<PeerHandler>()>;

inline constexpr std::string_view kMcpSessionIdHeader = "Mcp-Session-Id";
inline constexpr std::string_view kMcpProtocolVersionHeader = "MCP-Protocol-Version";
inline constexpr std::string_view kHostNotAllowedBody = "Forbidden: Host header is not allowed";

struct StreamableHttpServerConfig {
  // Hosts a request's Host header may name (its port aside, letters compared without regard to
  // case); an empty list checks no Host header. Refusals are 403 with kHostNotAllowedBody.
  std::vector<std::string> allowed_hosts = {"localhost", "127.0.0.1", "::1"};
  // Cancelling it ends every session and open stream of the service; later requests get 503.
  std::optional<CancellationToken> shutdown;
  // A session with no open stream and no pending request for this long ends (0: never).
  std::chrono::milliseconds session_idle_timeout{5 * 60 * 1000};
  // What each session keeps for its client, and the budget all of them share (copies of this
  // configuration share it too).
  ServerSessionLimits session_limits{};
};

// The protocol revisions a client may name in "MCP-Protocol-Version", newest first.
const std::vector<std::string>& supported_mcp_protocol_versions();

class StreamableHttpService {
 public:
  StreamableHttpService(boost::asio::any_io_executor executor, McpSessionHandlerFactory handlers,
                        StreamableHttpServerConfig config = {});

  // Answers one HTTP request; never fails: every refusal is a response. Copies of the service
  // share its sessions, factory and configuration.
  boost::asio::awaitable<HttpServerResponse> handle(HttpServerRequest request) const;
  // The same for a request whose head check_head() has passed, with what it read of the head.
  boost::asio::awaitable<HttpServerResponse> handle(HttpServerRequest request, AcceptedReplies accepted) const;
  // The refusals that the head alone decides (Host, a stopping service, the method, Accept and
  // Content-Type), or, when the request may go on, the replies its Accept field allows.
  std::expected<AcceptedReplies, HttpServerResponse> check_head(const HttpServerRequest& head) const;

  std::size_t session_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korvane
