/*
 * Connects one MCP session to the HTTP responses its client holds. Submitted requests are
 * registered in replies_ and passed through the incoming channel to receive(); what the peer sends
 * is sorted into answers, which go to their request's slot or stream, and other messages, which go
 * to whichever stream can take them. Events on a stream are numbered and kept for replay, so a
 * client can resume a broken response. One mutex guards the routing state, and methods ending in
 * _locked expect it to be held.
 */
#include "mcp/server_session_transport.hpp"

#include <charconv>

#include <spdlog/spdlog.h>

#include "mcp/sse_event.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

// The JSON text keeps types apart: the number 1 and the string "1" give different keys.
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

// A message with both "method" and "id" is a request of our own, not an answer.
bool is_answer(const Json& message) {
  return message.is_object() && !message.contains("method") && message.contains("id");
}

// Event ids are "{stream}-{event}"; the priming event of a fresh stream is event 0.
std::string event_id(std::uint64_t stream, std::uint64_t event) {
  return std::to_string(stream) + "-" + std::to_string(event);
}

// Both numbers must fill their side of the first dash: "3-7" gives {3, 7}, while "3", "3-", "3-7x"
// and a number too large for 64 bits give nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_event_id(std::string_view id) {
  const std::size_t dash = id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::uint64_t stream = 0;
  std::uint64_t event = 0;
  const auto first = std::from_chars(id.data(), id.data() + dash, stream);
  const auto second = std::from_chars(id.data() + dash + 1, id.data() + id.size(), event);
  if (first.ec != std::errc{} || first.ptr != id.data() + dash) return std::nullopt;
  if (second.ec != std::errc{} || second.ptr != id.data() + id.size()) return std::nullopt;
  return std::pair{stream, event};
}

}  // namespace

// The connection's end of one attached HTTP response. Dropping it (the response is done or the
// client went away) detaches it from its stream at once.
class ServerSessionTransport::EventStream : public ResponseBodyStream {
 public:
  EventStream(std::weak_ptr<ServerSessionTransport> owner, std::uint64_t stream, std::uint64_t attachment,
              ChannelReceiver<std::string> events)
      : owner_(std::move(owner)), stream_(stream), attachment_(attachment), events_(std::move(events)) {}
  // detach takes the session's mutex, so the last reference to a body must not be dropped while
  // that mutex is held.
  ~EventStream() override {
    if (auto owner = owner_.lock()) owner->detach(stream_, attachment_);
  }
  asio::awaitable<std::optional<std::string>> next() override { return events_.recv(); }
  asio::awaitable<std::optional<std::string>> next_until(asio::cancellation_slot stop) override {
    return events_.recv(stop);
  }
  BodyPoll poll() override {
    // Queued events come before the end: End is reported only once the channel is drained, so a
    // finished response still delivers its last answer.
    if (auto event = events_.try_recv()) return {BodyPoll::Kind::Piece, std::move(*event)};
    return {events_.drained() ? BodyPoll::Kind::End : BodyPoll::Kind::Pending, {}};
  }

 private:
  std::weak_ptr<ServerSessionTransport> owner_;
  std::uint64_t stream_;
  std::uint64_t attachment_;
  ChannelReceiver<std::string> events_;
};

ServerSessionTransport::ServerSessionTransport(asio::any_io_executor executor, ServerSessionLimits limits)
    : executor_(std::move(executor)), limits_(limits) {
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

asio::awaitable<std::expected<void, std::string>> ServerSessionTransport::send(Json message) {
  co_return send_at_once(std::move(message));
}

std::expected<void, std::string> ServerSessionTransport::send_at_once(Json message) {
  std::optional<OneShot<Json>> slot;
  Json slot_value;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(std::string("session ended"));
    if (is_answer(message)) {
      route_answer_locked(message, slot, slot_value);
    } else {
      route_server_message_locked(message);
    }
  }
  // The slot is filled after the lock is released, because setting it can wake the waiter.
  if (slot) slot->set(std::move(slot_value));
  return {};
}

asio::awaitable<void> ServerSessionTransport::close() {
  std::map<std::uint64_t, Stream> streams;
  std::unordered_map<std::string, Reply> replies;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    incoming_ = {};
    // Swapping into locals lets the writers be destroyed after the lock is gone. A second close
    // finds both maps empty and does nothing more.
    streams.swap(streams_);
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

bool ServerSessionTransport::reachable() const {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  for (const auto& [id, stream] : streams_) {
    if (stream.writer) return true;
  }
  return false;
}

// A pending reply or an attached stream means the session is in use, so there is no idle time.
// Detached streams kept for a resume don't count as use.
std::optional<std::chrono::steady_clock::time_point> ServerSessionTransport::idle_since() const {
  std::lock_guard lock(mutex_);
  if (!replies_.empty()) return std::nullopt;
  for (const auto& [id, stream] : streams_) {
    if (stream.writer) return std::nullopt;
  }
  return last_activity_;
}

bool ServerSessionTransport::is_pending(const JsonRpcId& id) const {
  std::lock_guard lock(mutex_);
  return replies_.contains(id_key(id));
}

// Builds a new channel for the stream and fills it in the order the client must see: priming
// event, replayed events, then messages that were waiting. The stream may be erased in here, so
// callers must not use their reference to it afterwards unless it is standalone or has unanswered
// requests.
std::shared_ptr<ResponseBodyStream> ServerSessionTransport::attach_locked(std::uint64_t stream_id, Stream& stream,
                                                                          bool primed, std::uint64_t replay_after) {
  auto [sender, receiver] = make_unbounded_channel<std::string>(executor_);
  const std::uint64_t attachment = next_attachment_++;
  // The priming event carries the last number already given out, so it uses up none: with
  // next_event 5 on stream 2 its id is "2-4".
  if (primed) sender.send(format_sse_priming(event_id(stream_id, stream.next_event - 1), limits_.retry));
  for (const auto& [number, event] : stream.replay) {
    // With events 3 to 6 kept and replay_after 4, events 5 and 6 are sent again.
    if (number > replay_after) sender.send(event);
  }
  touch_locked();
  auto body = std::make_shared<EventStream>(weak_from_this(), stream_id, attachment, std::move(receiver));
  if (!stream.standalone && stream.unanswered == 0) {
    // Its answers were all given while it was broken: the replay ends the response.
    streams_.erase(stream_id);
    return body;
  }
  // The writer has to be in place before the waiting messages are emitted, since emit_locked sends
  // through it.
  stream.writer = std::move(sender);
  stream.attachment = attachment;
  // A resumed POST stream that has kept events does not take the waiting messages.
  if (stream.standalone || stream.replay.empty()) {
    // Whatever waited for a stream goes out first, in order.
    while (!waiting_.empty()) {
      Json message = std::move(waiting_.front());
      waiting_.pop_front();
      emit_locked(stream_id, stream, message);
    }
  }
  return body;
}

void ServerSessionTransport::register_reply_locked(const JsonRpcRequest& request, Reply reply) {
  // An id that is still pending gets its entry replaced, so the earlier request no longer receives
  // an answer.
  replies_[id_key(request.id)] = std::move(reply);
}

std::shared_ptr<ResponseBodyStream> ServerSessionTransport::submit_streamed_request(const JsonRpcRequest& request,
                                                                                    Json message, bool primed) {
  std::lock_guard lock(mutex_);
  if (closed_) return nullptr;
  const std::uint64_t stream_id = next_stream_++;
  Stream& stream = streams_[stream_id];
  // Must be set before attach_locked, which erases a non-standalone stream with nothing
  // unanswered.
  stream.unanswered = 1;
  auto body = attach_locked(stream_id, stream, primed, 0);
  Reply reply{stream_id, std::nullopt, request_progress_key(request.params)};
  if (reply.progress_key) progress_[*reply.progress_key] = stream_id;
  register_reply_locked(request, std::move(reply));
  // Handed over only after the reply and progress entries exist, so the answer has somewhere to
  // go.
  incoming_.send(std::move(message));
  return body;
}

bool ServerSessionTransport::submit_json_request(const JsonRpcRequest& request, Json message, OneShot<Json> slot) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  touch_locked();
  // No progress key is stored, since a JSON body can't carry progress; such notifications take the
  // route of other server messages.
  register_reply_locked(request, Reply{std::nullopt, std::move(slot), std::nullopt});
  return incoming_.send(std::move(message));
}

bool ServerSessionTransport::submit(Json message) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  touch_locked();
  return incoming_.send(std::move(message));
}

std::expected<std::shared_ptr<ResponseBodyStream>, ServerSessionTransport::StreamRefusal>
ServerSessionTransport::open_get_stream(std::optional<std::string_view> last_event_id, bool primed) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(StreamRefusal::Ended);
  if (last_event_id) {
    // An id that can't be parsed, or whose stream is gone, is not an error: the call goes on as a
    // plain request for the standalone stream.
    if (auto seen = parse_event_id(*last_event_id)) {
      auto found = streams_.find(seen->first);
      if (found != streams_.end()) {
        // A resume takes the stream over: the response it had is most likely dead already.
        found->second.writer = {};
        return attach_locked(found->first, found->second, false, seen->second);
      }
    }
  }
  if (standalone_) {
    Stream& stream = streams_.at(*standalone_);
    if (stream.writer) return std::unexpected(StreamRefusal::Busy);
    // next_event is above every number kept, so nothing is replayed. Missed events come back only
    // through a last event id.
    return attach_locked(*standalone_, stream, primed, stream.next_event);
  }
  const std::uint64_t stream_id = next_stream_++;
  standalone_ = stream_id;
  Stream& stream = streams_[stream_id];
  // Set before attaching, or the empty stream would be taken for a finished one and erased.
  stream.standalone = true;
  return attach_locked(stream_id, stream, primed, 0);
}

// Numbers the event and keeps it for replay whether or not it could be sent. The result tells
// whether a writer took it; a failed send clears the writer, so the stream counts as detached from
// then on.
bool ServerSessionTransport::emit_locked(std::uint64_t stream_id, Stream& stream, const Json& message) {
  const std::uint64_t number = stream.next_event++;
  std::string event = format_sse_message(event_id(stream_id, number), message);
  if (stream.writer && !stream.writer.send(event)) stream.writer = {};
  const bool delivered = static_cast<bool>(stream.writer);
  stream.replay.emplace_back(number, std::move(event));
  // Beyond max_replay the oldest event goes, so a client resuming from before it gets a gap.
  if (stream.replay.size() > limits_.max_replay) stream.replay.pop_front();
  return delivered;
}

void ServerSessionTransport::route_answer_locked(const Json& message, std::optional<OneShot<Json>>& slot_out,
                                                 Json& slot_value) {
  auto found = replies_.find(id_key(message["id"]));
  if (found == replies_.end()) {
    // Its client gave up on it long ago; MCP has no way to deliver it later.
    spdlog::debug("mcp server: dropping the answer to request {}, nobody waits for it", message["id"].dump());
    return;
  }
  Reply reply = std::move(found->second);
  // Removing the entry first means a second answer to the same id finds nobody and is dropped.
  replies_.erase(found);
  touch_locked();
  if (reply.progress_key) progress_.erase(*reply.progress_key);
  if (reply.slot) {
    slot_out = std::move(reply.slot);
    slot_value = message;
    return;
  }
  if (!reply.stream) return;
  auto stream = streams_.find(*reply.stream);
  if (stream == streams_.end()) return;
  emit_locked(stream->first, stream->second, message);
  // The answer is emitted before the count drops, so it is queued before the stream can end.
  if (--stream->second.unanswered == 0) finish_stream_locked(stream->first);
}

void ServerSessionTransport::finish_stream_locked(std::uint64_t stream_id) {
  auto stream = streams_.find(stream_id);
  // An attached response ends now; a broken one keeps its events until the client resumes it.
  if (stream != streams_.end() && stream->second.writer) streams_.erase(stream);
}

void ServerSessionTransport::route_server_message_locked(const Json& message) {
  if (message.value("method", "") == "notifications/progress") {
    // A progress message without a usable token, or with one no open request registered, falls
    // through to the general route below.
    if (auto key = progress_token_key(message.value("params", Json::object()))) {
      auto target = progress_.find(*key);
      if (target != progress_.end()) {
        auto stream = streams_.find(target->second);
        if (stream != streams_.end()) {
          // Kept for a resume when the request's stream is broken.
          emit_locked(stream->first, stream->second, message);
          return;
        }
      }
    }
  }
  if (standalone_) {
    Stream& standalone = streams_.at(*standalone_);
    if (standalone.writer && emit_locked(*standalone_, standalone, message)) return;
  }
  for (auto& [id, stream] : streams_) {
    // A stream whose send fails returns false, and the next attached one is tried.
    if (stream.writer && emit_locked(id, stream, message)) return;
  }
  waiting_.push_back(message);
  // With max_waiting 100, the 101st message pushes out the first, so the queue stays bounded while
  // no stream is open.
  if (waiting_.size() > limits_.max_waiting) {
    waiting_.pop_front();
    spdlog::debug("mcp server: a session without an open stream lost its oldest queued message");
  }
}

void ServerSessionTransport::detach(std::uint64_t stream_id, std::uint64_t attachment) {
  std::lock_guard lock(mutex_);
  auto stream = streams_.find(stream_id);
  // The attachment number tells responses on one stream apart. If a resume replaced attachment 4
  // with 5, the late detach of 4 stops here and leaves the new writer alone.
  if (stream == streams_.end() || stream->second.attachment != attachment) return;
  stream->second.writer = {};
  touch_locked();
  if (stream->second.standalone) return;
  if (stream->second.unanswered == 0) {
    streams_.erase(stream);
    return;
  }
  forget_oldest_detached_locked();
}

// Keeps the number of broken POST streams within max_detached_streams by giving up at most one per
// call. Streams are ordered by ascending id, so the oldest is the first created, not the first
// broken: with a limit of 2 and streams 3, 5 and 8 detached, 3 goes.
void ServerSessionTransport::forget_oldest_detached_locked() {
  std::size_t detached = 0;
  std::optional<std::uint64_t> oldest;
  for (const auto& [id, stream] : streams_) {
    if (stream.standalone || stream.writer) continue;
    ++detached;
    if (!oldest) oldest = id;
  }
  if (detached <= limits_.max_detached_streams || !oldest) return;
  for (auto it = replies_.begin(); it != replies_.end();) {
    // Requests of the forgotten stream go with it, so their later answers are dropped. Entries
    // answered through a slot have no stream and never match.
    if (it->second.stream == oldest) {
      if (it->second.progress_key) progress_.erase(*it->second.progress_key);
      it = replies_.erase(it);
    } else {
      ++it;
    }
  }
  streams_.erase(*oldest);
}

}  // namespace korvane
