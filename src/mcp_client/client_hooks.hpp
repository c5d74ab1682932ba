#pragma once
// What a connection hands on of its server's messages beyond the window: the notifications that
// others may want to hear, and the server's requests the application does not answer itself
// (sampling, elicitation, roots). The proxy implements it; the connection knows nothing of who
// listens.
#include <cstdint>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "jsonrpc/peer.hpp"

namespace korvane {

enum class ListChangedKind : std::uint8_t { Tools = 0, Resources = 1, Prompts = 2 };

// Nobody could take a forwarded request: the connection answers as a client without the
// capability would.
struct NobodyToAsk {};
using ForwardedAnswer = std::variant<Json, JsonRpcError, NobodyToAsk>;

class McpClientHooks {
 public:
  virtual ~McpClientHooks() = default;
  virtual void list_changed(ListChangedKind kind) = 0;
  // The notifications' parameters exactly as the server sent them.
  virtual void progress(Json params) = 0;
  virtual void logging_message(Json params) = 0;
  virtual void resource_updated(Json params) = 0;
  // A sampling/createMessage, elicitation/create or roots/list request of `server_id`'s server,
  // on `upstream`, the connection to it.
  virtual boost::asio::awaitable<ForwardedAnswer> forward_server_request(const std::string& server_id,
                                                                         const PeerHandle& upstream,
                                                                         const JsonRpcRequest& request) = 0;
};

}  // namespace korvane
