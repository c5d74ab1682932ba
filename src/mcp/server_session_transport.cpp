#include "mcp/server_session_transport.hpp"

#include <spdlog/spdlog.h>

#include "mcp/sse_event.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

std::string id_key(const JsonRpcId& id) { return id.dump(); }

// The progress token of an object that carries one ("params._meta" of a request, "params" of a
// progress notification), as a map key.
std::optional<std::string> progress_token_key(const Json& holder) {
  if (!holder.is_object()) return std::nullopt;
  auto token = holder.find("progressToken");
  if (token == holder.end() || !(token->is_string() || token->is_number_integer())) return std::nullopt;
  return token->dump();
}

std::optional<std::string> request_progress_key(const Json& params) {
  if (!params.is_object()) return std::nullopt;
  auto meta = params.find("_meta");
  return meta == params.end() ? std::nullopt : progress_token_key(*meta);
}

bool is_answer(const Json& message) {
  return message.is_object() && !message.contains("method") && message.contains("id");
}

}  // namespace

// The connection's end of one event stream. Dropping it (the response is done or the client went
// away) takes the stream out of the routing at once.
class ServerSessionTransport::EventStream : public ResponseBodyStream {
 public:
  EventStream(std::weak_ptr<ServerSessionTransport> owner, std::uint64_t id, ChannelReceiver<std::string> events)
      : owner_(std::move(owner)), id_(id), events_(std::move(events)) {}
  ~EventStream() override {
    if (auto owner = owner_.lock()) owner->drop_stream(id_);
  }
  asio::awaitable<std::optional<std::string>> next() override { return events_.recv(); }

 private:
  std::weak_ptr<ServerSessionTransport> owner_;
  std::uint64_t id_;
  ChannelReceiver<std::string> events_;
};

ServerSessionTransport::ServerSessionTransport(asio::any_io_executor executor) : executor_(std::move(executor)) {
  auto [sender, receiver] = make_unbounded_channel<Json>(executor_);
  incoming_ = std::move(sender);
  incoming_reader_ = std::move(receiver);
}

asio::awaitable<std::expected<Json, std::string>> ServerSessionTransport::receive() {
  auto next = incoming_reader_.recv();
  auto message = co_await std::move(next);
  if (!message) co_return std::unexpected(std::string("session ended"));
  co_return std::move(*message);
}

asio::awaitable<std::expected<void, std::string>> ServerSessionTransport::send(const Json& message) {
  std::optional<OneShot<Json>> slot;
  Json slot_value;
  {
    std::lock_guard lock(mutex_);
    if (closed_) co_return std::unexpected(std::string("session ended"));
    if (is_answer(message)) {
      route_answer_locked(message, slot, slot_value);
    } else {
      route_server_message_locked(message);
    }
  }
  if (slot) slot->set(std::move(slot_value));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> ServerSessionTransport::close() {
  std::map<std::uint64_t, PostStream> streams;
  std::unordered_map<std::string, Reply> replies;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    incoming_ = {};
    streams.swap(post_streams_);
    replies.swap(replies_);
    standalone_.reset();
    progress_.clear();
    waiting_.clear();
  }
  // Outside the lock: ending the streams and slots wakes their waiters.
  for (auto& [id, reply] : replies) {
    if (reply.slot) reply.slot->close();
  }
  co_return;
}

bool ServerSessionTransport::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool ServerSessionTransport::is_pending(const JsonRpcId& id) const {
  std::lock_guard lock(mutex_);
  return replies_.contains(id_key(id));
}

std::pair<std::uint64_t, std::shared_ptr<ResponseBodyStream>> ServerSessionTransport::open_stream_locked() {
  auto [sender, receiver] = make_unbounded_channel<std::string>(executor_);
  const std::uint64_t id = next_stream_++;
  flush_waiting_locked(sender);
  post_streams_.emplace(id, PostStream{std::move(sender), 0});
  return {id, std::make_shared<EventStream>(weak_from_this(), id, std::move(receiver))};
}

void ServerSessionTransport::flush_waiting_locked(const ChannelSender<std::string>& stream) {
  // Whatever waited for a stream goes out first, in order.
  while (!waiting_.empty()) {
    stream.send(std::move(waiting_.front()));
    waiting_.pop_front();
  }
}

void ServerSessionTransport::register_reply_locked(const JsonRpcRequest& request, Reply reply) {
  replies_[id_key(request.id)] = std::move(reply);
}

std::shared_ptr<ResponseBodyStream> ServerSessionTransport::submit_streamed_request(const JsonRpcRequest& request,
                                                                                    Json message) {
  std::lock_guard lock(mutex_);
  if (closed_) return nullptr;
  auto [stream_id, stream] = open_stream_locked();
  post_streams_.at(stream_id).unanswered = 1;
  Reply reply{stream_id, std::nullopt, request_progress_key(request.params)};
  if (reply.progress_key) progress_[*reply.progress_key] = stream_id;
  register_reply_locked(request, std::move(reply));
  incoming_.send(std::move(message));
  return stream;
}

bool ServerSessionTransport::submit_json_request(const JsonRpcRequest& request, Json message, OneShot<Json> slot) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  register_reply_locked(request, Reply{std::nullopt, std::move(slot), std::nullopt});
  return incoming_.send(std::move(message));
}

bool ServerSessionTransport::submit(Json message) {
  std::lock_guard lock(mutex_);
  return !closed_ && incoming_.send(std::move(message));
}

std::shared_ptr<ResponseBodyStream> ServerSessionTransport::open_standalone_stream() {
  std::lock_guard lock(mutex_);
  if (closed_ || standalone_) return nullptr;
  auto [sender, receiver] = make_unbounded_channel<std::string>(executor_);
  const std::uint64_t id = next_stream_++;
  flush_waiting_locked(sender);
  standalone_.emplace(id, std::move(sender));
  return std::make_shared<EventStream>(weak_from_this(), id, std::move(receiver));
}

void ServerSessionTransport::route_answer_locked(const Json& message, std::optional<OneShot<Json>>& slot_out,
                                                 Json& slot_value) {
  auto found = replies_.find(id_key(message["id"]));
  if (found == replies_.end()) {
    // Its client went away before the answer; MCP has no way to deliver it later.
    spdlog::debug("mcp server: dropping the answer to request {}, its stream is gone", message["id"].dump());
    return;
  }
  Reply reply = std::move(found->second);
  replies_.erase(found);
  if (reply.progress_key) progress_.erase(*reply.progress_key);
  if (reply.slot) {
    slot_out = std::move(reply.slot);
    slot_value = message;
    return;
  }
  if (!reply.stream) return;
  auto stream = post_streams_.find(*reply.stream);
  if (stream == post_streams_.end()) return;
  stream->second.events.send(format_sse_message(message));
  if (--stream->second.unanswered == 0) post_streams_.erase(stream);  // ends the response
}

bool ServerSessionTransport::push_locked(std::uint64_t stream, const std::string& event) {
  auto found = post_streams_.find(stream);
  if (found == post_streams_.end()) return false;
  if (found->second.events.send(event)) return true;
  post_streams_.erase(found);
  return false;
}

void ServerSessionTransport::route_server_message_locked(const Json& message) {
  const std::string event = format_sse_message(message);
  if (message.value("method", "") == "notifications/progress") {
    if (auto key = progress_token_key(message.value("params", Json::object()))) {
      auto target = progress_.find(*key);
      if (target != progress_.end() && push_locked(target->second, event)) return;
    }
  }
  if (standalone_) {
    if (standalone_->second.send(event)) return;
    standalone_.reset();
  }
  for (auto it = post_streams_.begin(); it != post_streams_.end();) {
    if (it->second.events.send(event)) return;
    it = post_streams_.erase(it);
  }
  waiting_.push_back(event);
}

void ServerSessionTransport::drop_stream(std::uint64_t stream) {
  std::lock_guard lock(mutex_);
  if (standalone_ && standalone_->first == stream) {
    standalone_.reset();
    return;
  }
  if (post_streams_.erase(stream) == 0) return;
  // Answers still owed on that stream can no longer reach the client.
  for (auto it = replies_.begin(); it != replies_.end();) {
    if (it->second.stream == stream) {
      if (it->second.progress_key) progress_.erase(*it->second.progress_key);
      it = replies_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace korvane
