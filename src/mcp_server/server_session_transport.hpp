#pragma once
// The transport of one server-side MCP session over streamable HTTP. The client's messages come
// in through HTTP requests; our peer's messages go out on the session's event streams:
// - the answer to a request on the stream of the POST that carried it (or as that POST's JSON
//   body), and progress for a request on that request's stream;
// - every other server message on the standalone GET stream when one is open, else on any open
//   POST stream, else queued (a bounded number) until the client opens a stream.
// Every event carries an id, and a stream opens with a priming event and a retry time, so a
// client whose POST stream broke before its answer came resumes it with a GET that names the
// last event it saw (Last-Event-ID); what it missed is replayed, the answer included.
// What waits for a client is bounded in bytes: a stream whose client does not take its events
// is ended (the client resumes it), a session whose client holds no stream and lets messages
// pile up is ended (the client has most likely left without a DELETE).
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

#include "mcp_server/byte_budget.hpp"
#include "http_server/http_server_message.hpp"
#include "jsonrpc/json_rpc.hpp"
#include "mcp_server/stream_backlog.hpp"
#include "jsonrpc/transport.hpp"
#include "runtime/channel.hpp"
#include "runtime/one_shot.hpp"

namespace korvane {

struct ServerSessionLimits {
  // The reconnection delay the priming event asks of the client.
  std::chrono::milliseconds retry{1000};
  // Server messages kept while the client has no stream open; the oldest go first.
  std::size_t max_waiting = 1024;
  // Their bytes: a session whose next message would pass this is ended.
  std::size_t max_waiting_bytes = 4 * 1024 * 1024;
  // Bytes of events an open stream's client has not taken yet (it reads slowly or not at all):
  // a stream that would pass this is ended, and its client resumes it from the replay.
  std::size_t max_stream_backlog_bytes = 4 * 1024 * 1024;
  // Events kept per stream for a client that resumes it.
  std::size_t max_replay = 256;
  // Their bytes; the newest event stays whatever its size (it may be the answer).
  std::size_t max_replay_bytes = 1024 * 1024;
  // Broken POST streams whose answers are kept for a resume; the oldest go first.
  std::size_t max_detached_streams = 64;
  // What all the sessions that share it hold for their clients (waiting messages and events not
  // yet taken) together. Past it, a session or stream that already holds something is ended as
  // when it passes its own bound.
  std::shared_ptr<ByteBudget> shared = std::make_shared<ByteBudget>(32 * 1024 * 1024);
};

class ServerSessionTransport : public McpTransport, public std::enable_shared_from_this<ServerSessionTransport> {
 public:
  explicit ServerSessionTransport(boost::asio::any_io_executor executor, ServerSessionLimits limits = {});
  ~ServerSessionTransport() override;

  boost::asio::awaitable<std::expected<void, std::string>> send(Json message) override;
  std::expected<void, std::string> send_at_once(Json message) override;
  // The client's messages, sorted already by the service that routed them.
  boost::asio::awaitable<std::expected<ReceivedMessage, std::string>> receive() override;
  boost::asio::awaitable<void> close() override;
  // True while the client holds an open stream on which a server message goes out at once.
  bool reachable() const override;
  bool sends_at_once() const override { return true; }
  // A server message written out once for many sessions (a notification, never progress of this
  // session's own requests): routed as any other, its bytes shared while it waits for a stream.
  bool takes_message_text() const override { return true; }
  std::expected<void, std::string> send_text_at_once(std::shared_ptr<const std::string> text) override;

  // Whether a request with this id is still waiting for its answer.
  bool is_pending(const JsonRpcId& id) const;

  // Hands a client request to the peer; its answer (and its progress) is written to the returned
  // event stream, which ends after the answer. `primed` opens the stream with the priming event
  // (clients of older revisions do not expect one). None when the session has ended.
  std::shared_ptr<ResponseBodyStream> submit_streamed_request(JsonRpcRequest request, bool primed);
  // Hands a client request to the peer; the slot receives its answer, or closes when the session
  // ends first. False when the session has ended.
  bool submit_json_request(JsonRpcRequest request, OneShot<std::string> reply);
  // A client notification or response. False when the session has ended.
  bool submit(JsonRpcMessage message);

  enum class StreamRefusal { Busy, Ended };
  // A GET stream: without `last_event_id` the standalone stream (refused while one is open);
  // with it, the stream that event belongs to, resumed after it (an id we no longer know opens
  // the standalone stream).
  std::expected<std::shared_ptr<ResponseBodyStream>, StreamRefusal> open_get_stream(
      std::optional<std::string_view> last_event_id, bool primed);

  bool closed() const;
  // Bytes held for the client: messages waiting for a stream and events its open streams have
  // not taken yet.
  std::size_t held_bytes() const;
  // Since when the session has had no open stream and no request waiting for its answer; none
  // while it has either.
  std::optional<std::chrono::steady_clock::time_point> idle_since() const;

 private:
  class EventStream;
  struct Stream {
    bool standalone = false;
    std::uint64_t next_event = 1;
    std::deque<std::pair<std::uint64_t, std::string>> replay;  // recent events by number
    std::size_t replay_bytes = 0;
    ChannelSender<std::string> writer;                          // the HTTP response now attached
    std::shared_ptr<StreamBacklog> backlog;                     // what that response has not taken
    std::uint64_t attachment = 0;                               // which response that is
    std::size_t unanswered = 0;                                 // requests still owed an answer
  };
  struct Reply {
    std::optional<std::uint64_t> stream;  // the POST stream, or
    std::optional<OneShot<std::string>> slot;  // the JSON body, as text
    std::optional<std::string> progress_key;
  };
  // What an ended session lets go of outside its lock.
  struct Ended {
    std::map<std::uint64_t, Stream> streams;
    std::unordered_map<std::string, Reply> replies;
  };
  // How an event that the attached response cannot take now is treated.
  enum class EventKind {
    Flushed,  // what waited for the stream: taken whatever the backlog
    Owned,    // the stream's own (an answer, its progress): kept for a resume when refused
    Routed,   // a server message: when refused, neither numbered nor kept, so it can go elsewhere
  };

  std::shared_ptr<ResponseBodyStream> attach_locked(std::uint64_t stream_id, Stream& stream, bool primed,
                                                    std::uint64_t replay_after);
  void register_reply_locked(const JsonRpcRequest& request, Reply reply);
  // The reply that waits for the answer to `id`, taken out of the session; none when nobody waits.
  std::optional<Reply> take_reply_locked(const Json& id);
  // Hands the answer to request `id`, written out already, to the reply that waits for it.
  std::expected<void, std::string> answer(const Json& id, std::string text);
  // A large answer, written out on the compute pool, then handed to its reply.
  static boost::asio::awaitable<void> answer_off_loop(std::shared_ptr<ServerSessionTransport> self, Json message);
  // Hands the answer's text to its reply: the JSON body's slot goes to `slot_out` (set it outside
  // the lock), the stream's event is emitted.
  void answer_reply_locked(Reply reply, std::string text, std::optional<OneShot<std::string>>& slot_out,
                           std::string& slot_text);
  // False when the message would take the waiting queue past its bounds: the session must end.
  bool route_server_message_locked(const Json& message);
  // The same for a message's compact JSON: the standalone stream, else any open POST stream,
  // else the waiting queue.
  bool route_data_locked(std::shared_ptr<const std::string> data);
  // Ends a session whose next message would take what waits for its client past its bounds, and
  // gives the error the message's send fails with; `lock` is released before the waiters wake.
  std::expected<void, std::string> end_past_bounds(std::unique_lock<std::mutex>& lock);
  // Numbers, keeps and (when a response is attached and takes it) sends one event; false when
  // no response took it.
  bool emit_locked(std::uint64_t stream_id, Stream& stream, std::string_view data, EventKind kind);
  bool queue_waiting_locked(std::shared_ptr<const std::string> data);
  void clear_waiting_locked();
  // Lets the attached response go: it ends, its client resumes from the replay.
  void abandon_locked(Stream& stream);
  Ended end_locked();
  void finish_stream_locked(std::uint64_t stream_id);
  void detach(std::uint64_t stream_id, std::uint64_t attachment);
  void forget_oldest_detached_locked();
  void touch_locked() { last_activity_ = std::chrono::steady_clock::now(); }

  boost::asio::any_io_executor executor_;
  ServerSessionLimits limits_;
  mutable std::mutex mutex_;  // guards everything below
  bool closed_ = false;
  ChannelSender<JsonRpcMessage> incoming_;
  ChannelReceiver<JsonRpcMessage> incoming_reader_;  // used by receive() only
  std::uint64_t next_stream_ = 1;
  std::uint64_t next_attachment_ = 1;
  std::map<std::uint64_t, Stream> streams_;                 // POST streams and the standalone one
  std::optional<std::uint64_t> standalone_;                 // its id in streams_
  std::unordered_map<std::string, Reply> replies_;          // by request id (compact JSON)
  std::unordered_map<std::string, std::uint64_t> progress_;  // progress token -> POST stream
  std::deque<std::shared_ptr<const std::string>> waiting_;  // messages (compact JSON) no stream could take yet
  std::size_t waiting_bytes_ = 0;                           // charged to limits_.shared
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
};

}  // namespace korvane
