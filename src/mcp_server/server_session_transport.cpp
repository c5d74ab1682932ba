/*
 * Routes JSON-RPC messages between a session's peer and its HTTP responses. Client messages enter
 * through the submit methods into a channel that receive() reads. Answers return to the stream or
 * one-shot slot registered under their request id; other messages go to an open stream or wait in
 * a queue. Streams number their events and keep recent ones, so a client can resume after a break.
 * One mutex guards this state: methods ending in _locked expect it held, and reply slots are set
 * or closed only after it is released.
 */
#include "mcp_server/server_session_transport.hpp"

#include <charconv>
#include <cstdint>

#include <spdlog/spdlog.h>

#include "jsonrpc/off_loop_read.hpp"
#include "mcp_server/sse_event.hpp"
#include "runtime/spawn.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

// Dumping keeps the types apart: the number 1 and the string "1" give different keys, because the
// string keeps its quotes.
std::string id_key(const JsonRpcId& id) { return id.dump(); }

// The progress token of an object that carries one ("params._meta" of a request, "params" of a
// progress notification), as a map key.
std::optional<std::string> progress_token_key(const Json& holder) {
  if (!holder.is_object()) return std::nullopt;
  auto token = holder.find("progressToken");
  // A token of another type, such as 1.5 or null, counts as no token.
  if (token == holder.end() || !(token->is_string() || token->is_number_integer())) return std::nullopt;
  return token->dump();
}

std::optional<std::string> request_progress_key(const Json& params) {
  if (!params.is_object()) return std::nullopt;
  auto meta = params.find("_meta");
  return meta == params.end() ? std::nullopt : progress_token_key(*meta);
}

// Results and errors both match; a request has a method as well, and a notification has no id.
bool is_answer(const Json& message) {
  return message.is_object() && !message.contains("method") && message.contains("id");
}

// Event ids are "{stream}-{event}"; the priming event of a fresh stream is event 0.
std::string event_id(std::uint64_t stream, std::uint64_t event) {
  return std::to_string(stream) + "-" + std::to_string(event);
}

// Both numbers must fill their side of the first dash: "3-7" gives {3, 7}, while "3-", "-7",
// "3-7x" and "3-7-1" give nothing, as does a number too large for 64 bits.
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
  // The owner is held weakly, so an open response does not keep the transport alive.
  EventStream(std::weak_ptr<ServerSessionTransport> owner, std::uint64_t stream, std::uint64_t attachment,
              ChannelReceiver<std::string> events, std::shared_ptr<StreamBacklog> backlog)
      : owner_(std::move(owner)),
        stream_(stream),
        attachment_(attachment),
        events_(std::move(events)),
        backlog_(std::move(backlog)) {}
  ~EventStream() override {
    // detach() locks the transport's mutex, so a body must not be destroyed while that mutex is
    // held.
    if (auto owner = owner_.lock()) owner->detach(stream_, attachment_);
  }
  asio::awaitable<std::optional<std::string>> next() override {
    auto piece = co_await events_.recv();
    co_return taken(std::move(piece));
  }
  asio::awaitable<std::optional<std::string>> next_until(asio::cancellation_slot stop) override {
    auto piece = co_await events_.recv(stop);
    co_return taken(std::move(piece));
  }
  BodyPoll poll() override {
    if (auto event = events_.try_recv()) {
      auto piece = taken(std::move(event));
      if (!piece) return {BodyPoll::Kind::End, {}};
      return {BodyPoll::Kind::Piece, std::move(*piece)};
    }
    // Checked only when the queue gave nothing; a piece taken from it passes the same check in
    // taken().
    if (backlog_->abandoned()) return {BodyPoll::Kind::End, {}};
    return {events_.drained() ? BodyPoll::Kind::End : BodyPoll::Kind::Pending, {}};
  }
  void on_abandon(std::function<void()> abandon) override { backlog_->on_abandon(std::move(abandon)); }
  bool abandoned() const override { return backlog_->abandoned(); }

 private:
  // A piece leaves the backlog once the response has it; after the session gave up on the
  // client nothing more goes out.
  std::optional<std::string> taken(std::optional<std::string> piece) {
    // Released before the check below, so a piece that is dropped after an abandon is still
    // uncounted.
    if (piece) backlog_->release(piece->size());
    if (backlog_->abandoned()) return std::nullopt;
    return piece;
  }

  std::weak_ptr<ServerSessionTransport> owner_;
  std::uint64_t stream_;
  std::uint64_t attachment_;
  ChannelReceiver<std::string> events_;
  std::shared_ptr<StreamBacklog> backlog_;
};

ServerSessionTransport::ServerSessionTransport(asio::any_io_executor executor, ServerSessionLimits limits)
    : executor_(std::move(executor)), limits_(std::move(limits)) {
  // With no shared budget given, a private one without a practical limit stands in, so the
  // accounting needs no null checks and only the session's own limits bind.
  if (!limits_.shared) limits_.shared = std::make_shared<ByteBudget>(SIZE_MAX);
  auto [sender, receiver] = make_unbounded_channel<JsonRpcMessage>(executor_);
  incoming_ = std::move(sender);
  incoming_reader_ = std::move(receiver);
}

// Messages still waiting would otherwise stay counted in the shared budget. After end_locked() the
// count is 0 and nothing is given back twice.
ServerSessionTransport::~ServerSessionTransport() { limits_.shared->give_back(waiting_bytes_); }

asio::awaitable<std::expected<ReceivedMessage, std::string>> ServerSessionTransport::receive() {
  auto message = co_await incoming_reader_.recv();
  // end_locked() drops the sending side of this channel, which is how a waiting peer learns of the
  // end.
  if (!message) co_return std::unexpected(std::string("session ended"));
  co_return std::move(*message);
}

asio::awaitable<std::expected<void, std::string>> ServerSessionTransport::send(Json message) {
  co_return send_at_once(std::move(message));
}

std::expected<void, std::string> ServerSessionTransport::send_at_once(Json message) {
  // An answer is written out outside the lock; a large one (a merged list of thousands of tools)
  // on the compute pool.
  if (is_answer(message) && writes_off_loop(message)) {
    if (closed()) return std::unexpected(std::string("session ended"));
    // Success here means only that the writing was started. The coroutine holds its own reference
    // to the transport, and answer() checks for a closed session again once the text is ready.
    spawn_detached(executor_, answer_off_loop(shared_from_this(), std::move(message)), "mcp server answer");
    return {};
  }
  if (is_answer(message)) return answer(message["id"], sse_data_text(message));
  // A unique_lock, because end_past_bounds() has to release it before it closes any slot.
  std::unique_lock lock(mutex_);
  if (closed_) return std::unexpected(std::string("session ended"));
  if (route_server_message_locked(message)) return {};
  return end_past_bounds(lock);
}

// The text goes straight to the general routing, without the lookup by request id or progress
// token, so it suits only messages that any of the session's streams may carry.
std::expected<void, std::string> ServerSessionTransport::send_text_at_once(std::shared_ptr<const std::string> text) {
  std::unique_lock lock(mutex_);
  if (closed_) return std::unexpected(std::string("session ended"));
  if (route_data_locked(std::move(text))) return {};
  return end_past_bounds(lock);
}

std::expected<void, std::string> ServerSessionTransport::end_past_bounds(std::unique_lock<std::mutex>& lock) {
  // Its client holds no stream and lets messages pile up: most likely it left without a DELETE.
  // Ending the session frees what it holds; a client still there opens a new one.
  spdlog::info("mcp server: ending a session whose client holds no stream: {} bytes wait for it", waiting_bytes_);
  // Comes after the log line because it sets waiting_bytes_ to 0. What it returns is destroyed
  // when this function leaves, with the lock already released.
  Ended ended = end_locked();
  lock.unlock();
  for (auto& [id, reply] : ended.replies) {
    if (reply.slot) reply.slot->close();
  }
  return std::unexpected(std::string("session ended: too much waits for a client that holds no stream"));
}

asio::awaitable<void> ServerSessionTransport::answer_off_loop(std::shared_ptr<ServerSessionTransport> self,
                                                              Json message) {
  // Copied before the message is moved away: the answer and the fallback error both need it.
  const Json id = message["id"];
  auto text = co_await write_message_off_loop(std::move(message), sse_data_text);
  if (text && *text) {
    (void)self->answer(id, std::move(**text));
    co_return;
  }
  // Only a failure to write it (memory ran out) ends here: the caller still gets an answer.
  const JsonRpcError error{kJsonRpcInternalError, "the answer could not be written out", std::nullopt};
  (void)self->answer(id, sse_data_text(make_error_response(id, error)));
}

// An id that nobody waits for is not an error: the text is dropped and the call succeeds. Only a
// closed session fails.
std::expected<void, std::string> ServerSessionTransport::answer(const Json& id, std::string text) {
  std::optional<OneShot<std::string>> slot;
  std::string slot_text;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(std::string("session ended"));
    if (auto reply = take_reply_locked(id)) answer_reply_locked(std::move(*reply), std::move(text), slot, slot_text);
  }
  // The slot was carried out of the locked block so that its waiter can wake and call back into
  // the transport without meeting a held mutex.
  if (slot) slot->set(std::move(slot_text));
  return {};
}

asio::awaitable<void> ServerSessionTransport::close() {
  // Declared outside the block so that the streams' senders are also destroyed after the lock is
  // released. A second close finds nothing left to end.
  Ended ended;
  {
    std::lock_guard lock(mutex_);
    ended = end_locked();
  }
  // Outside the lock: ending the streams and slots wakes their waiters.
  for (auto& [id, reply] : ended.replies) {
    if (reply.slot) reply.slot->close();
  }
  co_return;
}

ServerSessionTransport::Ended ServerSessionTransport::end_locked() {
  Ended ended;
  closed_ = true;
  incoming_ = {};
  // Swapped out instead of cleared, so the caller decides when the senders and slots are
  // destroyed. A later detach() finds no stream and returns.
  ended.streams.swap(streams_);
  ended.replies.swap(replies_);
  standalone_.reset();
  progress_.clear();
  clear_waiting_locked();
  return ended;
}

bool ServerSessionTransport::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Counts what waits for a stream and what attached responses have not yet taken; events kept for
// replay are left out.
std::size_t ServerSessionTransport::held_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t bytes = waiting_bytes_;
  for (const auto& [id, stream] : streams_) {
    if (stream.backlog) bytes += stream.backlog->bytes();
  }
  return bytes;
}

bool ServerSessionTransport::reachable() const {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  for (const auto& [id, stream] : streams_) {
    if (stream.writer) return true;
  }
  return false;
}

// No value means the session is in use: a request is unanswered or a response is attached.
// Otherwise idle time runs from the last touch.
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

// Gives the stream a new channel and backlog and fills them in the order the client reads: the
// priming event, kept events numbered above replay_after, then waiting messages. The caller must
// have set unanswered or standalone, or the stream is taken for finished and erased.
std::shared_ptr<ResponseBodyStream> ServerSessionTransport::attach_locked(std::uint64_t stream_id, Stream& stream,
                                                                          bool primed, std::uint64_t replay_after) {
  auto [sender, receiver] = make_unbounded_channel<std::string>(executor_);
  auto backlog = std::make_shared<StreamBacklog>(limits_.shared, limits_.max_stream_backlog_bytes);
  // A fresh number for each attachment lets detach() tell this response from one that it replaced.
  const std::uint64_t attachment = next_attachment_++;
  // The receiver is still ours, so these sends cannot fail.
  auto queue_now = [&](std::string event) {
    backlog->charge(event.size());
    sender.send(std::move(event));
  };
  // The priming event repeats the last number used and takes none itself. With next_event at 6 it
  // carries 5, so a client resuming from it gets event 6 onwards.
  if (primed) queue_now(format_sse_priming(event_id(stream_id, stream.next_event - 1), limits_.retry));
  for (const auto& [number, event] : stream.replay) {
    // With events 5, 6 and 7 kept and replay_after at 5, events 6 and 7 are queued. They are
    // copied, since a further resume may need them again.
    if (number > replay_after) queue_now(event);
  }
  touch_locked();
  auto body = std::make_shared<EventStream>(weak_from_this(), stream_id, attachment, std::move(receiver), backlog);
  if (!stream.standalone && stream.unanswered == 0) {
    // Its answers were all given while it was broken: the replay ends the response.
    streams_.erase(stream_id);
    // The erase left `stream` dangling, so nothing may use it from here. Returning also destroys
    // the local sender, which closes the channel.
    return body;
  }
  stream.writer = std::move(sender);
  stream.backlog = std::move(backlog);
  stream.attachment = attachment;
  // A resumed request stream that already has kept events leaves the waiting queue alone.
  if (stream.standalone || stream.replay.empty()) {
    // Whatever waited for a stream goes out first, in order.
    while (!waiting_.empty()) {
      std::shared_ptr<const std::string> data = std::move(waiting_.front());
      waiting_.pop_front();
      waiting_bytes_ -= data->size();
      // Given back before emit_locked() charges the event to the backlog, which was built on the
      // same shared budget, so the message is not counted twice.
      limits_.shared->give_back(data->size());
      emit_locked(stream_id, stream, *data, EventKind::Flushed);
    }
  }
  return body;
}

void ServerSessionTransport::register_reply_locked(const JsonRpcRequest& request, Reply reply) {
  // An entry under the same id is overwritten, so the id must not be pending already; is_pending()
  // answers that.
  replies_[id_key(request.id)] = std::move(reply);
}

std::shared_ptr<ResponseBodyStream> ServerSessionTransport::submit_streamed_request(JsonRpcRequest request,
                                                                                    bool primed) {
  std::lock_guard lock(mutex_);
  if (closed_) return nullptr;
  const std::uint64_t stream_id = next_stream_++;
  Stream& stream = streams_[stream_id];
  // Set before attaching: at 0, attach_locked() would erase the new stream at once.
  stream.unanswered = 1;
  auto body = attach_locked(stream_id, stream, primed, 0);
  Reply reply{stream_id, std::nullopt, request_progress_key(request.params)};
  // Progress notifications with this token will follow the request's own stream until its reply is
  // taken.
  if (reply.progress_key) progress_[*reply.progress_key] = stream_id;
  register_reply_locked(request, std::move(reply));
  // The peer may start on the request immediately, but its answer needs the mutex held here, so it
  // cannot arrive before the reply is registered.
  incoming_.send(std::move(request));
  return body;
}

bool ServerSessionTransport::submit_json_request(JsonRpcRequest request, OneShot<std::string> slot) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  touch_locked();
  // No progress key is stored, because a one-shot slot carries a single text; progress for this
  // request takes the general route.
  register_reply_locked(request, Reply{std::nullopt, std::move(slot), std::nullopt});
  return incoming_.send(std::move(request));
}

// Registers no reply, so the answer to a request passed in here would be dropped.
bool ServerSessionTransport::submit(JsonRpcMessage message) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  touch_locked();
  return incoming_.send(std::move(message));
}

std::expected<std::shared_ptr<ResponseBodyStream>, ServerSessionTransport::StreamRefusal>
ServerSessionTransport::open_get_stream(std::optional<std::string_view> last_event_id, bool primed) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(StreamRefusal::Ended);
  // An id that cannot be parsed, or whose stream is gone, is not refused: the call goes on to the
  // standalone stream as if no id had been given.
  if (last_event_id) {
    if (auto seen = parse_event_id(*last_event_id)) {
      auto found = streams_.find(seen->first);
      if (found != streams_.end()) {
        // A resume takes the stream over: the response it had is most likely dead already.
        found->second.writer = {};
        found->second.backlog.reset();
        // The id "4-2" reattaches stream 4 and replays from event 3. The new attachment number
        // makes the replaced response's detach() do nothing.
        return attach_locked(found->first, found->second, false, seen->second);
      }
    }
  }
  if (standalone_) {
    // at() finds it because no path erases the standalone stream while standalone_ is set;
    // end_locked() removes both together.
    Stream& stream = streams_.at(*standalone_);
    if (stream.writer) return std::unexpected(StreamRefusal::Busy);
    // next_event is above every kept number, so nothing is replayed to a client that named no
    // event to resume from.
    return attach_locked(*standalone_, stream, primed, stream.next_event);
  }
  const std::uint64_t stream_id = next_stream_++;
  standalone_ = stream_id;
  Stream& stream = streams_[stream_id];
  // Must precede the attach: a stream with no unanswered request that is not standalone would be
  // erased there.
  stream.standalone = true;
  return attach_locked(stream_id, stream, primed, 0);
}

// Numbers the event, offers it to the attached response and keeps it for replay. The result tells
// whether a response is still attached afterwards. Flushed events bypass the backlog limit, Owned
// ones are kept even when refused, and Routed ones are handed back to the caller on refusal.
bool ServerSessionTransport::emit_locked(std::uint64_t stream_id, Stream& stream, std::string_view data,
                                         EventKind kind) {
  std::string event = format_sse_data(event_id(stream_id, stream.next_event), data);
  if (stream.writer) {
    const bool taken = kind == EventKind::Flushed ? (stream.backlog->charge(event.size()), true)
                                                  : stream.backlog->admit(event.size());
    if (!taken) {
      abandon_locked(stream);
      // Leaves before the event is numbered or kept, so the caller can offer the message elsewhere
      // without this stream replaying it too.
      if (kind == EventKind::Routed) return false;
    } else if (!stream.writer.send(event)) {
      // The receiver is gone, so the charge just made is undone and the stream becomes detached.
      stream.backlog->release(event.size());
      stream.writer = {};
      stream.backlog.reset();
    }
  }
  const bool delivered = static_cast<bool>(stream.writer);
  const std::uint64_t number = stream.next_event++;
  stream.replay_bytes += event.size();
  stream.replay.emplace_back(number, std::move(event));
  // The oldest events go first. With max_replay_bytes at 100 and events of 60, 30 and 50 bytes,
  // dropping the first leaves 80. The byte limit alone never removes the newest event, however
  // large it is.
  while (stream.replay.size() > limits_.max_replay ||
         (stream.replay.size() > 1 && stream.replay_bytes > limits_.max_replay_bytes)) {
    stream.replay_bytes -= stream.replay.front().second.size();
    stream.replay.pop_front();
  }
  return delivered;
}

// Needs an attached response: writer and backlog are set and cleared together, and the backlog is
// used here without a check.
void ServerSessionTransport::abandon_locked(Stream& stream) {
  spdlog::info("mcp server: ending an event stream whose client has not taken its last {} bytes",
               stream.backlog->bytes());
  stream.backlog->abandon();
  stream.writer = {};
  stream.backlog.reset();
  // No response is attached now; the one that was detaches without touching the stream, which
  // keeps its events for the client's resume.
  stream.attachment = 0;
  touch_locked();
}

bool ServerSessionTransport::queue_waiting_locked(std::shared_ptr<const std::string> data) {
  // Counted in full for every session that keeps it, shared or not: each session's bound is
  // what its own client has left unread.
  if (!limits_.shared->admit(waiting_bytes_, data->size(), limits_.max_waiting_bytes)) return false;
  waiting_bytes_ += data->size();
  waiting_.push_back(std::move(data));
  // Too many messages cost the oldest one, while too many bytes refuse the new one. With
  // max_waiting at 3, a fourth message pushes out the first and the call still succeeds.
  if (waiting_.size() > limits_.max_waiting) {
    waiting_bytes_ -= waiting_.front()->size();
    limits_.shared->give_back(waiting_.front()->size());
    waiting_.pop_front();
    spdlog::debug("mcp server: a session without an open stream lost its oldest queued message");
  }
  return true;
}

void ServerSessionTransport::clear_waiting_locked() {
  limits_.shared->give_back(waiting_bytes_);
  // Zeroed together with the give-back, or the destructor would return the same bytes again.
  waiting_bytes_ = 0;
  waiting_.clear();
}

std::optional<ServerSessionTransport::Reply> ServerSessionTransport::take_reply_locked(const Json& id) {
  auto found = replies_.find(id_key(id));
  if (found == replies_.end()) {
    // Its client gave up on it long ago; MCP has no way to deliver it later.
    spdlog::debug("mcp server: dropping the answer to request {}, nobody waits for it", id.dump());
    return std::nullopt;
  }
  Reply reply = std::move(found->second);
  // Removing the entry means a request is answered at most once; a second answer with its id finds
  // nothing and is dropped.
  replies_.erase(found);
  touch_locked();
  if (reply.progress_key) progress_.erase(*reply.progress_key);
  return reply;
}

void ServerSessionTransport::answer_reply_locked(Reply reply, std::string text,
                                                 std::optional<OneShot<std::string>>& slot_out,
                                                 std::string& slot_text) {
  if (reply.slot) {
    // Only handed out here, since the caller still holds the lock; answer() sets it afterwards.
    slot_out = std::move(reply.slot);
    slot_text = std::move(text);
    return;
  }
  if (!reply.stream) return;
  auto stream = streams_.find(*reply.stream);
  if (stream == streams_.end()) return;
  // With the stream broken or its backlog full, the answer is still kept, and a resume delivers
  // it.
  emit_locked(stream->first, stream->second, text, EventKind::Owned);
  if (--stream->second.unanswered == 0) finish_stream_locked(stream->first);
}

// Erasing an attached stream drops its sender, which closes the channel. A broken one goes later,
// when a resume replays it or when too many are detached.
void ServerSessionTransport::finish_stream_locked(std::uint64_t stream_id) {
  auto stream = streams_.find(stream_id);
  // An attached response ends now; a broken one keeps its events until the client resumes it.
  if (stream != streams_.end() && stream->second.writer) streams_.erase(stream);
}

bool ServerSessionTransport::route_server_message_locked(const Json& message) {
  std::string data = sse_data_text(message);
  if (message.value("method", "") == "notifications/progress") {
    // A notification without a usable token, or whose request is already answered, falls through
    // to the general route.
    if (auto key = progress_token_key(message.value("params", Json::object()))) {
      auto target = progress_.find(*key);
      if (target != progress_.end()) {
        auto stream = streams_.find(target->second);
        if (stream != streams_.end()) {
          // Kept for a resume when the request's stream is broken.
          emit_locked(stream->first, stream->second, data, EventKind::Owned);
          return true;
        }
      }
    }
  }
  return route_data_locked(std::make_shared<const std::string>(std::move(data)));
}

// Tries the standalone stream first, then the attached request streams, and stops at the first
// that takes the message. A stream whose backlog refuses it is abandoned on the way. The message
// waits in the queue when none takes it.
bool ServerSessionTransport::route_data_locked(std::shared_ptr<const std::string> data) {
  if (standalone_) {
    Stream& standalone = streams_.at(*standalone_);
    if (standalone.writer && emit_locked(*standalone_, standalone, *data, EventKind::Routed)) return true;
  }
  for (auto& [id, stream] : streams_) {
    if (stream.writer && emit_locked(id, stream, *data, EventKind::Routed)) return true;
  }
  return queue_waiting_locked(std::move(data));
}

void ServerSessionTransport::detach(std::uint64_t stream_id, std::uint64_t attachment) {
  std::lock_guard lock(mutex_);
  auto stream = streams_.find(stream_id);
  // If attachment 5 was replaced by 6, the late end of 5 changes nothing. An abandoned stream has
  // its number set to 0 for the same reason.
  if (stream == streams_.end() || stream->second.attachment != attachment) return;
  stream->second.writer = {};
  stream->second.backlog.reset();
  touch_locked();
  // Kept without a response, so that a later GET can attach to it again.
  if (stream->second.standalone) return;
  if (stream->second.unanswered == 0) {
    streams_.erase(stream);
    return;
  }
  // Still owed an answer, so it stays for a resume, within the limit on detached streams.
  forget_oldest_detached_locked();
}

void ServerSessionTransport::forget_oldest_detached_locked() {
  std::size_t detached = 0;
  std::optional<std::uint64_t> oldest;
  for (const auto& [id, stream] : streams_) {
    if (stream.standalone || stream.writer) continue;
    ++detached;
    // Takes the first match as the oldest, which relies on streams_ being walked in ascending id
    // order. With a limit of 2 and streams 3, 5 and 8 detached, 3 is forgotten.
    if (!oldest) oldest = id;
  }
  if (detached <= limits_.max_detached_streams || !oldest) return;
  for (auto it = replies_.begin(); it != replies_.end();) {
    // Replies with a one-shot slot have no stream and never match. Removing the matches stops them
    // from keeping the session busy in idle_since(), and their late answers are dropped.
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
