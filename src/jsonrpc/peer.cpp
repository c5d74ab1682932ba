#include "jsonrpc/peer.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <spdlog/spdlog.h>

#include "runtime/channel.hpp"
#include "runtime/one_shot.hpp"
#include "runtime/spawn.hpp"
#include "runtime/timeout.hpp"
#include "telemetry/repeated_warning.hpp"

namespace korvane {

namespace asio = boost::asio;

struct PendingRequest::Waiter {
  explicit Waiter(asio::any_io_executor executor) : slot(std::move(executor)) {}
  OneShot<RequestResult> slot;
};

namespace {

struct Outgoing {
  Json message;
  std::optional<std::int64_t> request_id;
  std::shared_ptr<OneShot<SendResult>> sent;  // only when somebody waits for the write
  // A notification written out already, whose bytes other connections are handed too.
  std::shared_ptr<const std::string> notification_text;
};

// The message of a notification given as text, for a transport that takes no text.
std::expected<Json, std::string> notification_message(const std::string& text) {
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded()) return std::unexpected(std::string("the notification is not JSON"));
  return message;
}

std::expected<void, std::string> send_text_at_once(McpTransport& transport, std::shared_ptr<const std::string> text) {
  if (transport.takes_message_text()) return transport.send_text_at_once(std::move(text));
  auto message = notification_message(*text);
  if (!message) return std::unexpected(std::move(message.error()));
  return transport.send_at_once(std::move(*message));
}

// Who ended the connection: its reason is news to the caller of a request only when it came
// from the transport (the server's exit, a line too long), not when we closed it ourselves.
enum class EndedBy { Transport, Us };

}  // namespace

struct PeerCore : std::enable_shared_from_this<PeerCore> {
  PeerCore(asio::any_io_executor ex, std::shared_ptr<McpTransport> t, std::shared_ptr<PeerHandler> h,
           std::int64_t first_id)
      : executor(std::move(ex)), transport(std::move(t)), handler(std::move(h)), next_id(first_id),
        ended(executor) {}

  asio::any_io_executor executor;
  std::shared_ptr<McpTransport> transport;
  std::shared_ptr<PeerHandler> handler;

  std::mutex mutex;  // guards the members below
  bool closed = false;
  std::optional<std::string> close_reason;
  EndedBy ended_by = EndedBy::Transport;
  std::int64_t next_id;
  std::unordered_map<std::int64_t, std::shared_ptr<PendingRequest::Waiter>> pending;
  ChannelSender<Outgoing> outgoing;
  std::size_t unwritten = 0;  // messages queued for the writer and not yet through it
  // A notification given as text failed to go out through the writer: no more are sent, as the
  // connection cannot take them.
  bool texts_refused = false;
  // The requests of the other side that are being served, by id (compact JSON).
  std::unordered_map<std::string, CancellationToken> serving;
  std::vector<std::function<void()>> on_close;  // run once, when the connection ends

  // The other side decides how often it sends what we cannot use.
  RepeatedWarning not_json_rpc{"mcp: {} more messages that are not JSON-RPC were ignored"};
  RepeatedWarning failed_requests{"mcp: {} more requests could not be handled"};

  std::atomic<bool> close_started{false};
  int running_parts = 3;  // reader, writer, closer; touched on the loop only
  OneShot<bool> ended;

  // Queues a message for the writer, or hands it on at once as send_or_queue_locked does and
  // tells whoever waits for the write; false when the connection has ended.
  bool enqueue(Outgoing item) {
    std::shared_ptr<OneShot<SendResult>> sent = item.sent;
    std::optional<std::string> failure;
    bool at_once = false;
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      if (!send_or_queue_locked(std::move(item), failure, &at_once)) return false;
    }
    if (at_once && sent) {
      sent->set(failure ? SendResult(std::unexpected(ServiceError{ServiceError::TransportSend{std::move(*failure)}}))
                        : SendResult());
    }
    return true;
  }

  // A notification written out already; see PeerHandle::post_notification_text.
  bool post_text(std::shared_ptr<const std::string> text) {
    std::optional<std::string> failure;
    {
      std::lock_guard lock(mutex);
      if (closed || texts_refused) return false;
      Outgoing item{Json(), std::nullopt, nullptr, std::move(text)};
      if (!send_or_queue_locked(std::move(item), failure)) return false;
    }
    if (!failure) return true;
    // A transport that sends at once refuses only once it has ended: so has the connection.
    shut_down(std::move(*failure), EndedBy::Transport);
    start_close();
    return false;
  }

  bool queue_locked(Outgoing item) {
    if (!outgoing.send(std::move(item))) return false;
    ++unwritten;
    return true;
  }

  // Hands a message to a transport whose sends never wait, when nothing is queued before it (a
  // turn of the event loop sooner than through the writer), else queues it for the writer. The
  // lock keeps anything sent later behind it. A send that failed has its text in `failure`;
  // `at_once`, when given, tells whether the message was handed on here.
  bool send_or_queue_locked(Outgoing item, std::optional<std::string>& failure, bool* at_once = nullptr) {
    if (unwritten != 0 || !transport->sends_at_once()) return queue_locked(std::move(item));
    if (at_once) *at_once = true;
    std::expected<void, std::string> sent;
    if (item.notification_text) {
      sent = send_text_at_once(*transport, std::move(item.notification_text));
    } else {
      sent = transport->send_at_once(std::move(item.message));
    }
    if (!sent) failure = std::move(sent.error());
    return true;
  }

  void written() {
    std::lock_guard lock(mutex);
    --unwritten;
  }

  // An answer of ours, handed on at once when it can be; a failure is dropped, as the writer
  // drops it for an answer.
  void send_answer(Json answer) {
    std::optional<std::string> failure;
    std::lock_guard lock(mutex);
    if (!closed)
      send_or_queue_locked(Outgoing{std::move(answer), std::nullopt, nullptr, nullptr}, failure);
  }

  std::shared_ptr<PendingRequest::Waiter> take_pending(std::int64_t id) {
    std::lock_guard lock(mutex);
    auto it = pending.find(id);
    if (it == pending.end()) return nullptr;
    auto waiter = std::move(it->second);
    pending.erase(it);
    return waiter;
  }

  bool is_closed() {
    std::lock_guard lock(mutex);
    return closed;
  }

  // What a request that the connection's end leaves without an answer fails with.
  ServiceError closed_error_locked() const {
    std::optional<std::string> reason;
    if (ended_by == EndedBy::Transport) reason = close_reason;
    return ServiceError{ServiceError::TransportClosed{std::move(reason)}};
  }

  ServiceError closed_error() {
    std::lock_guard lock(mutex);
    return closed_error_locked();
  }

  // Fails our pending call with this id at once, as cancelled for `reason`.
  void fail_cancelled(const JsonRpcId& id, const std::string& reason) {
    if (!id.is_number_integer()) return;
    if (auto waiter = take_pending(id.get<std::int64_t>())) {
      waiter->slot.set(std::unexpected(ServiceError{ServiceError::Cancelled{reason}}));
    }
  }

  void part_done() {
    if (--running_parts == 0) {
      handler.reset();  // breaks the cycle handler -> manager -> service -> core
      ended.set(true);
    }
  }

  // Runs once: the transport is closed by exactly one task.
  void start_close() {
    if (close_started.exchange(true)) return;
    spawn_detached(executor, closer(shared_from_this()), "mcp transport close");
  }

  static asio::awaitable<void> closer(std::shared_ptr<PeerCore> self) {
    co_await self->transport->close();
    self->part_done();
  }

  // Marks the connection ended and fails whatever still waits on it.
  void shut_down(std::string reason, EndedBy by) {
    std::unordered_map<std::int64_t, std::shared_ptr<PendingRequest::Waiter>> orphans;
    std::unordered_map<std::string, CancellationToken> abandoned;
    std::vector<std::function<void()>> closing;
    std::optional<ServiceError> failure;
    {
      std::lock_guard lock(mutex);
      if (!closed) {
        closed = true;
        close_reason = std::move(reason);
        ended_by = by;
      }
      failure = closed_error_locked();
      orphans.swap(pending);
      abandoned.swap(serving);
      closing.swap(on_close);
      outgoing = {};  // the writer drains what is queued and stops
    }
    for (auto& [id, waiter] : orphans) waiter->slot.set(std::unexpected(*failure));
    for (auto& [id, token] : abandoned) token.cancel();
    for (auto& callback : closing) callback();
  }

  void add_on_close(std::function<void()> callback) {
    {
      std::lock_guard lock(mutex);
      if (!closed) {
        on_close.push_back(std::move(callback));
        return;
      }
    }
    callback();
  }

  // The cancellation of an incoming request, made before it is served.
  CancellationToken start_serving(const JsonRpcId& id) {
    CancellationToken token(executor);
    std::lock_guard lock(mutex);
    if (closed) {
      token.cancel();
    } else {
      serving.insert_or_assign(id.dump(), token);
    }
    return token;
  }

  void stop_serving(const JsonRpcId& id, const CancellationToken& token) {
    std::lock_guard lock(mutex);
    auto it = serving.find(id.dump());
    if (it != serving.end() && it->second == token) serving.erase(it);
  }

  std::optional<CancellationToken> serving_token(const JsonRpcId& id) {
    std::lock_guard lock(mutex);
    auto it = serving.find(id.dump());
    if (it == serving.end()) return std::nullopt;
    return it->second;
  }

  // The other side's "notifications/cancelled" for a request it sent us.
  void cancel_serving(const Json& params) {
    if (!params.is_object()) return;
    auto id = params.find("requestId");
    if (id == params.end()) return;
    if (auto token = serving_token(*id)) token->cancel();
  }

  static asio::awaitable<void> reader(std::shared_ptr<PeerCore> self) {
    std::string reason;
    for (;;) {
      auto message = co_await self->transport->receive();
      if (!message) {
        reason = std::move(message.error());
        break;
      }
      self->dispatch(std::move(*message));
    }
    self->not_json_rpc.write_count();
    self->failed_requests.write_count();
    if (!self->close_started) spdlog::info("mcp connection ended: {}", reason);
    self->shut_down(std::move(reason), EndedBy::Transport);
    self->start_close();
    self->part_done();
  }

  // The message itself or, for a notification written out already, its text.
  static asio::awaitable<std::expected<void, std::string>> send_item(McpTransport& transport, Json message,
                                                                     std::shared_ptr<const std::string> text) {
    if (text && transport.takes_message_text()) co_return transport.send_text_at_once(std::move(text));
    if (text) {
      auto written = notification_message(*text);
      if (!written) co_return std::unexpected(std::move(written.error()));
      message = std::move(*written);
    }
    co_return co_await transport.send(std::move(message));
  }

  void refuse_texts() {
    std::lock_guard lock(mutex);
    texts_refused = true;
  }

  static asio::awaitable<void> writer(std::shared_ptr<PeerCore> self, ChannelReceiver<Outgoing> queue) {
    for (;;) {
      auto item = co_await queue.recv();
      if (!item) break;
      SendResult outcome;
      if (self->is_closed()) {
        outcome = std::unexpected(self->closed_error());
      } else if (auto sent = co_await send_item(*self->transport, std::move(item->message), item->notification_text);
                 !sent) {
        // A write cut short by our own close is a closed connection, not a send failure.
        outcome = std::unexpected(self->is_closed() ? self->closed_error()
                                                    : ServiceError{ServiceError::TransportSend{sent.error()}});
      }
      if (!outcome && item->request_id) {
        if (auto waiter = self->take_pending(*item->request_id)) waiter->slot.set(std::unexpected(outcome.error()));
      }
      if (item->sent) item->sent->set(outcome);
      if (!outcome && item->notification_text) self->refuse_texts();
      self->written();
    }
    self->part_done();
  }

  void dispatch(ReceivedMessage received) {
    std::string why;
    auto message = read_json_rpc_message(std::move(received), &why);
    if (!message) {
      if (not_json_rpc.admit()) spdlog::warn("mcp: ignoring a message that is not JSON-RPC ({})", why);
      return;
    }
    if (auto* response = std::get_if<JsonRpcResponse>(&*message)) {
      resolve(response->id, RequestResult(std::move(response->result)));
    } else if (auto* failure = std::get_if<JsonRpcErrorResponse>(&*message)) {
      resolve(failure->id, std::unexpected(ServiceError{ServiceError::Rpc{std::move(failure->error)}}));
    } else if (auto* request = std::get_if<JsonRpcRequest>(&*message)) {
      CancellationToken cancelled = start_serving(request->id);
      spawn_detached(executor, serve_request(shared_from_this(), std::move(*request), std::move(cancelled)),
                     "mcp incoming request");
    } else if (auto* notification = std::get_if<JsonRpcNotification>(&*message)) {
      if (notification->method == "notifications/cancelled") cancel_serving(notification->params);
      if (handler && handler->handle_notification_at_once(PeerHandle(shared_from_this()), *notification)) return;
      spawn_detached(executor, serve_notification(shared_from_this(), std::move(*notification)),
                     "mcp incoming notification");
    }
  }

  void resolve(const JsonRpcId& id, RequestResult result) {
    std::shared_ptr<PendingRequest::Waiter> waiter;
    if (id.is_number_integer()) waiter = take_pending(id.get<std::int64_t>());
    // A late answer to a cancelled or timed-out request lands here too.
    if (!waiter) {
      spdlog::debug("mcp: answer for unknown request id {}", id.dump());
      return;
    }
    waiter->slot.set(std::move(result));
  }

  // A handler that throws (params of a shape it did not expect, most likely) still answers, so
  // the peer is not left waiting and the request leaves the table of those being served.
  static asio::awaitable<std::expected<Json, JsonRpcError>> handle_guarded(std::shared_ptr<PeerCore> self,
                                                                          PeerHandler& handler,
                                                                          JsonRpcRequest request) {
    const PeerHandle peer(self);
    const std::string method = request.method;
    std::string failure;
    try {
      co_return co_await handler.handle_request(peer, std::move(request));
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    if (self->failed_requests.admit()) spdlog::warn("mcp: handling {} failed: {}", method, failure);
    co_return std::unexpected(JsonRpcError{kJsonRpcInternalError, "Internal error: " + failure, std::nullopt});
  }

  static asio::awaitable<void> serve_request(std::shared_ptr<PeerCore> self, JsonRpcRequest request,
                                             CancellationToken cancelled) {
    auto handler = self->handler;
    JsonRpcId id = request.id;
    if (!handler) {
      self->stop_serving(id, cancelled);
      co_return;
    }
    auto outcome = co_await handle_guarded(self, *handler, std::move(request));
    self->stop_serving(id, cancelled);
    self->send_answer(outcome ? make_response(id, std::move(*outcome)) : make_error_response(id, outcome.error()));
  }

  static asio::awaitable<void> serve_notification(std::shared_ptr<PeerCore> self,
                                                  JsonRpcNotification notification) {
    auto handler = self->handler;
    if (!handler) co_return;
    PeerHandle peer(self);
    co_await handler->handle_notification(peer, std::move(notification));
  }
};

PendingRequest::PendingRequest(std::shared_ptr<PeerCore> core, JsonRpcId id, std::shared_ptr<Waiter> waiter,
                               RequestOptions options)
    : core_(std::move(core)), id_(std::move(id)), waiter_(std::move(waiter)), options_(options) {}

asio::awaitable<RequestResult> PendingRequest::response() {
  auto core = core_;
  auto waiter = waiter_;
  const JsonRpcId id = id_;
  std::optional<RequestResult> outcome;
  if (options_.timeout) {
    const auto limit = *options_.timeout;
    auto timed = co_await with_timeout(waiter->slot.wait(), limit);
    if (!timed) {
      // Tell the server it can stop; its late answer, if any, is dropped.
      if (core && id.is_number_integer() && core->take_pending(id.get<std::int64_t>())) {
        Json params = {{"requestId", id}, {"reason", "request timeout after " + format_duration(limit)}};
        core->enqueue(Outgoing{make_notification("notifications/cancelled", params), std::nullopt, nullptr, nullptr});
      }
      co_return std::unexpected(ServiceError{ServiceError::Timeout{limit}});
    }
    outcome = std::move(*timed);
  } else {
    outcome = co_await waiter->slot.wait();
  }
  if (!outcome) {
    // Our own wait was cancelled: nobody will read the answer.
    if (core && id.is_number_integer()) core->take_pending(id.get<std::int64_t>());
    co_return std::unexpected(ServiceError{ServiceError::Cancelled{"the waiting task was cancelled"}});
  }
  co_return std::move(*outcome);
}

PendingRequest PeerHandle::start_request(std::string method, Json params, RequestOptions options) const {
  auto waiter = std::make_shared<PendingRequest::Waiter>(core_->executor);
  std::int64_t id = 0;
  bool queued = false;
  std::optional<std::string> failure;
  std::optional<ServiceError> ended;
  {
    std::lock_guard lock(core_->mutex);
    id = core_->next_id++;
    if (!core_->closed) {
      // Filed before the request leaves: its answer may come back on another thread at once.
      core_->pending.emplace(id, waiter);
      queued = core_->send_or_queue_locked(
          Outgoing{make_request(id, method, std::move(params)), id, nullptr, nullptr}, failure);
      if (!queued || failure) core_->pending.erase(id);
    }
    if (!queued) ended = core_->closed_error_locked();
  }
  if (ended) waiter->slot.set(std::unexpected(std::move(*ended)));
  if (failure) waiter->slot.set(std::unexpected(ServiceError{ServiceError::TransportSend{std::move(*failure)}}));
  return PendingRequest(core_, JsonRpcId(id), std::move(waiter), options);
}

asio::awaitable<RequestResult> PeerHandle::request(std::string method, Json params, RequestOptions options) const {
  auto pending = start_request(std::move(method), std::move(params), options);
  co_return co_await pending.response();
}

asio::awaitable<SendResult> PeerHandle::notify(std::string method, Json params) const {
  auto sent = std::make_shared<OneShot<SendResult>>(core_->executor);
  if (!core_->enqueue(
          Outgoing{make_notification(method, std::move(params)), std::nullopt, sent, nullptr})) {
    co_return std::unexpected(core_->closed_error());
  }
  auto outcome = co_await sent->wait();
  if (!outcome) co_return std::unexpected(core_->closed_error());
  co_return std::move(*outcome);
}

bool PeerHandle::post_notification(std::string method, Json params) const {
  return core_ &&
         core_->enqueue(Outgoing{make_notification(method, std::move(params)), std::nullopt, nullptr, nullptr});
}

bool PeerHandle::post_notification_text(std::shared_ptr<const std::string> text) const {
  return core_ && text && core_->post_text(std::move(text));
}

std::optional<CancellationToken> PeerHandle::incoming_request_cancellation(const JsonRpcId& id) const {
  if (!core_) return std::nullopt;
  return core_->serving_token(id);
}

asio::awaitable<SendResult> PeerHandle::cancel_request(const JsonRpcId& id, std::string reason) const {
  core_->fail_cancelled(id, reason);
  Json params = {{"requestId", id}, {"reason", reason}};
  co_return co_await notify("notifications/cancelled", std::move(params));
}

bool PeerHandle::is_closed() const { return !core_ || core_->is_closed(); }

void PeerHandle::on_close(std::function<void()> callback) const {
  if (!core_) {
    callback();
    return;
  }
  core_->add_on_close(std::move(callback));
}

std::optional<std::string> PeerHandle::close_reason() const {
  if (!core_) return std::nullopt;
  std::lock_guard lock(core_->mutex);
  return core_->close_reason;
}

bool PeerHandle::is_reachable() const { return !is_closed() && core_->transport->reachable(); }

PeerService::PeerService(asio::any_io_executor executor, std::shared_ptr<McpTransport> transport,
                         std::shared_ptr<PeerHandler> handler, PeerOptions options)
    : core_(std::make_shared<PeerCore>(std::move(executor), std::move(transport), std::move(handler),
                                       options.first_request_id)) {
  auto [sender, receiver] = make_unbounded_channel<Outgoing>(core_->executor);
  core_->outgoing = std::move(sender);
  spawn_detached(core_->executor, PeerCore::reader(core_), "mcp reader");
  spawn_detached(core_->executor, PeerCore::writer(core_, std::move(receiver)), "mcp writer");
}

PeerService::~PeerService() {
  // Fail waiters and wake the writer now, not only once the loop runs the close: if the runtime
  // stops first, its queued work is destroyed and with it the last owners of the transport, whose
  // destruction kills a child process.
  core_->shut_down("closed by the client", EndedBy::Us);
  cancel();
}

PeerHandle PeerService::peer() const { return PeerHandle(core_); }

void PeerService::cancel() const {
  // Posted: the connection's end does not run inside the caller (a destructor, maybe under a lock).
  asio::post(core_->executor, [core = core_] {
    core->shut_down("closed by the client", EndedBy::Us);
    core->start_close();
  });
}

asio::awaitable<void> PeerService::wait_closed() const { co_await core_->ended.wait(); }

std::optional<std::string> PeerService::close_reason() const { return peer().close_reason(); }

}  // namespace korvane
