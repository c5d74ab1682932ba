#pragma once
// What a JSON-RPC peer needs of a connection: send one message, receive the next, close.
// Implemented by the child-process transport and the streamable HTTP client transport (and the
// proxy's server side); the peer drives it from the loop's tasks, one call of an operation at a
// time, so an implementation need not guard against concurrent calls of the same operation.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "jsonrpc/json_rpc.hpp"
#include "records/json_types.hpp"

namespace korvane {

// A message from the other side as a transport hands it on: the value it read, or, from a
// transport that sorts every message to route it (the server's session), the message sorted
// already, so the peer does not sort it a second time.
using ReceivedMessage = std::variant<Json, JsonRpcMessage>;

// Sorts a received message into its shape, unless the transport sorted it already.
inline std::optional<JsonRpcMessage> read_json_rpc_message(ReceivedMessage&& received, std::string* why = nullptr) {
  if (auto* sorted = std::get_if<JsonRpcMessage>(&received)) return std::move(*sorted);
  return read_json_rpc_message(std::move(std::get<Json>(received)), why);
}

class McpTransport {
 public:
  virtual ~McpTransport() = default;

  // Writes one message. The peer calls it from a single writer task, one message at a time and
  // in the order the messages were queued; the error text becomes "Transport send error: {}".
  // An implementation whose sends are slow to complete (an HTTP exchange) should hand the
  // message over and report later failures through receive() or by closing.
  virtual boost::asio::awaitable<std::expected<void, std::string>> send(Json message) = 0;

  // The next message from the other side. An error ends the stream for good; its text says why
  // (the server exited, a line was too long, ...) and becomes the peer's close reason. Called
  // from a single reader task.
  virtual boost::asio::awaitable<std::expected<ReceivedMessage, std::string>> receive() = 0;

  // Ends the connection: pending and later send/receive calls fail at once. Completes when
  // everything the transport holds is released (for a child process: exited and reaped).
  // Destroying a transport that was not closed releases it at once, in the background.
  virtual boost::asio::awaitable<void> close() = 0;

  // Whether a message sent now reaches the other side at once. A server-side session whose
  // client holds no open stream can only queue it.
  virtual bool reachable() const { return true; }

  // True when send() never waits: it hands the message on and completes within the call, as
  // send_at_once() does. The peer then hands a message on itself when nothing is queued before
  // it, rather than through its writer task.
  virtual bool sends_at_once() const { return false; }
  // send() without a task, for a transport whose sends_at_once() is true. The peer may call it
  // from any thread, one call at a time, and never at the same time as send().
  virtual std::expected<void, std::string> send_at_once(Json) {
    return std::unexpected(std::string("this transport sends through its writer only"));
  }

  // Whether the transport carries a server message already written out as compact JSON text,
  // through send_text_at_once(). A notification for many connections is then written once and
  // every one of them is handed the same bytes. Same calling rules as send_at_once().
  virtual bool takes_message_text() const { return false; }
  // Fails only once the transport has ended (a session that the message would take past its
  // bounds ends here).
  virtual std::expected<void, std::string> send_text_at_once(std::shared_ptr<const std::string> /*text*/) {
    return std::unexpected(std::string("this transport takes no message as text"));
  }

  // The room the transport keeps between messages for reading the next one (a child's line
  // buffer); 0 for one that keeps none. What a large message needed goes with that message.
  virtual std::size_t read_buffer_capacity() const { return 0; }
};

}  // namespace korvane
