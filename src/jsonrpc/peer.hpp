#pragma once
// A JSON-RPC 2.0 peer over one McpTransport: the pending-request table, the reader and writer
// tasks, and the thread-safe handle through which requests and notifications are sent.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "jsonrpc/json_rpc.hpp"
#include "jsonrpc/service_error.hpp"
#include "jsonrpc/transport.hpp"
#include "runtime/cancellation_token.hpp"

namespace korvane {

class PeerHandle;
struct PeerCore;

using RequestResult = std::expected<Json, ServiceError>;
using SendResult = std::expected<void, ServiceError>;

// What the other side asks of us. Each incoming request and notification is handled on a task
// of its own, so a slow request does not hold up the others.
class PeerHandler {
 public:
  virtual ~PeerHandler() = default;
  virtual boost::asio::awaitable<std::expected<Json, JsonRpcError>> handle_request(const PeerHandle& peer,
                                                                                  JsonRpcRequest request) = 0;
  virtual boost::asio::awaitable<void> handle_notification(const PeerHandle& peer,
                                                           JsonRpcNotification notification) = 0;
  // Handles a notification on the reader itself, before the messages after it are read; true
  // when it did. For work that never waits and must keep its place before the answer that
  // follows it (progress passed on to another connection).
  virtual bool handle_notification_at_once(const PeerHandle&, const JsonRpcNotification&) { return false; }
};

struct RequestOptions {
  // No limit when absent.
  std::optional<std::chrono::nanoseconds> timeout;
};

// A request that has been queued for sending: its id at once, its answer when awaited.
class PendingRequest {
 public:
  const JsonRpcId& id() const { return id_; }
  // Resolves once: the result, or why there is none. A time-out also tells the other side
  // ("notifications/cancelled") so it can stop working on the request.
  boost::asio::awaitable<RequestResult> response();

  struct Waiter;  // defined with the peer

 private:
  friend class PeerHandle;
  PendingRequest(std::shared_ptr<PeerCore> core, JsonRpcId id, std::shared_ptr<Waiter> waiter,
                 RequestOptions options);
  std::shared_ptr<PeerCore> core_;
  JsonRpcId id_;
  std::shared_ptr<Waiter> waiter_;
  RequestOptions options_;
};

// Cheap to copy; every copy addresses the same connection and may be used from any thread.
class PeerHandle {
 public:
  PeerHandle() = default;
  explicit PeerHandle(std::shared_ptr<PeerCore> core) : core_(std::move(core)) {}

  // Queues the request and returns at once; a closed connection fails its response at once.
  PendingRequest start_request(std::string method, Json params, RequestOptions options = {}) const;
  boost::asio::awaitable<RequestResult> request(std::string method, Json params, RequestOptions options = {}) const;
  boost::asio::awaitable<SendResult> notify(std::string method, Json params) const;
  // Queues a notification at once, ahead of anything queued later, without waiting for the
  // write; false when the connection has ended.
  bool post_notification(std::string method, Json params) const;
  // The same for a notification written out already as compact JSON text, which other
  // connections may be handed too. False when the connection has ended or refused it: a transport
  // that sends at once refuses only once it has ended (a session that the notification would take
  // past its bounds ends), and the connection then ends at once; after a notification given as
  // text failed to go out through the writer, no later one is sent.
  bool post_notification_text(std::shared_ptr<const std::string> text) const;
  // Raised when the other side cancels the request with this id that it sent us
  // ("notifications/cancelled"), or when the connection ends; none once the request is answered.
  std::optional<CancellationToken> incoming_request_cancellation(const JsonRpcId& id) const;

  // Fails the local pending call at once with "task cancelled for reason {reason}" (MCP tells
  // servers not to answer a cancelled request, so nobody must wait for one) and sends
  // "notifications/cancelled" for it. An id that is no longer pending still gets the notice.
  boost::asio::awaitable<SendResult> cancel_request(const JsonRpcId& id, std::string reason) const;

  bool is_closed() const;
  // Runs `callback` once when the connection ends, at once when it already has: on the thread
  // that ends it, outside the peer's locks (it may be the thread that drops the last owner of
  // the connection, so it should hand anything larger on to a task).
  void on_close(std::function<void()> callback) const;
  // Why the connection ended (the transport's text, or "closed by the client"), once it has.
  std::optional<std::string> close_reason() const;
  // Open, and a message sent now reaches the other side at once (see McpTransport::reachable).
  bool is_reachable() const;
  explicit operator bool() const { return static_cast<bool>(core_); }
  // Two handles of the same connection.
  bool operator==(const PeerHandle& other) const { return core_ == other.core_; }

 private:
  std::shared_ptr<PeerCore> core_;
};

struct PeerOptions {
  // Our first request id; a handshake that already used ids continues after them.
  std::int64_t first_request_id = 0;
};

// The running peer: owns the reader and writer tasks and the transport. Ending it (cancel or
// destruction) closes the transport; pending requests then fail with "Transport closed". When
// the transport ends the connection instead, they fail with "Transport closed: {its reason}".
class PeerService {
 public:
  PeerService(boost::asio::any_io_executor executor, std::shared_ptr<McpTransport> transport,
              std::shared_ptr<PeerHandler> handler, PeerOptions options = {});
  PeerService(const PeerService&) = delete;
  PeerService& operator=(const PeerService&) = delete;
  ~PeerService();

  PeerHandle peer() const;
  // Begins ending the connection; returns at once.
  void cancel() const;
  // Resolves when the reader and writer have ended and the transport is released.
  boost::asio::awaitable<void> wait_closed() const;
  // Why the connection ended (the transport's text), once it has.
  std::optional<std::string> close_reason() const;

 private:
  std::shared_ptr<PeerCore> core_;
};

}  // namespace korvane
