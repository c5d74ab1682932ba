#include "http_server/http2_server_connection.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "http_server/connection_activity.hpp"
#include "http_server/reset_budget.hpp"
#include "runtime/no_throw.hpp"

namespace korvane {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 16 * 1024;
// What nghttp2 produces is gathered into one write; past this the rest waits for the next round.
constexpr std::size_t kWriteRoundLimit = 256 * 1024;
// A streamed body asks its producer for more only while less than this waits to go out, so a
// client that stops reading holds the producer back instead of filling memory.
constexpr std::size_t kStreamedBodyBacklog = 64 * 1024;
// What a field adds to the size of a header list besides its name and value (RFC 9113, 6.5.2).
constexpr std::size_t kHeaderFieldOverhead = 32;
// Resets of streams whose answer the client never saw (work thrown away): a burst, then a rate
// per second, as nghttp2 allows all resets by default.
constexpr std::uint32_t kDiscardingResetBurst = 1000;
constexpr std::uint32_t kDiscardingResetsPerSecond = 33;

std::string_view trim_blanks(std::string_view value) {
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

std::string lower_case(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Whether a host field names the same authority as the h2 :authority (letters compared without
// regard to case).
bool same_authority(std::string_view host, std::string_view authority) {
  return lower_case(host) == lower_case(authority);
}

// Fields that only concern one HTTP/1.1 hop; HTTP/2 forbids them and clients reject the response.
bool connection_specific(std::string_view lower_name) {
  return lower_name == "connection" || lower_name == "keep-alive" || lower_name == "proxy-connection" ||
         lower_name == "transfer-encoding" || lower_name == "upgrade";
}

std::string_view as_text(const std::uint8_t* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

nghttp2_nv name_value(std::string_view name, std::string_view value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

// Runs a callback's work; nothing may be thrown through nghttp2's C frames.
template <class Work>
int guarded(Work&& work) {
  try {
    work();
    return 0;
  } catch (...) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
}

// A one-way latch: a wait that starts after set() completes at once, one that was pending
// completes too.
class Latch {
 public:
  explicit Latch(const asio::any_io_executor& executor) : timer_(executor, Clock::time_point::max()) {}
  void set() { timer_.expires_at(Clock::time_point::min()); }
  asio::awaitable<void> wait() { co_await timer_.async_wait(kNoThrow); }

 private:
  asio::steady_timer timer_;
};

// Wakes the one task that waits; a wake while nobody waits is kept for the next wait.
class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& executor) : timer_(executor, Clock::time_point::max()) {}
  void notify() {
    pending_ = true;
    timer_.cancel();
  }
  // False when the wait was cancelled from outside instead of woken.
  asio::awaitable<bool> wait() {
    if (!pending_) co_await timer_.async_wait(kNoThrow);
    const bool woken = pending_;
    pending_ = false;
    co_return woken;
  }

 private:
  asio::steady_timer timer_;
  bool pending_ = false;
};

// A timer whose wait ends early when a limit comes due before the time it waits for, so that
// it starts again for that limit; limits that come due later only wait for the next round.
class Alarm {
 public:
  explicit Alarm(const asio::any_io_executor& executor) : timer_(executor) {}
  void need_by(Clock::time_point at) {
    if (at >= armed_for_) return;
    moved_ = true;
    timer_.cancel();
  }
  void cancel() { timer_.cancel(); }
  // False when the wait was cancelled from outside instead of ending or being moved.
  asio::awaitable<bool> wait_until(Clock::time_point at) {
    if (std::exchange(moved_, false)) co_return true;
    armed_for_ = at;
    timer_.expires_at(at);
    auto [error] = co_await timer_.async_wait(kNoThrow);
    armed_for_ = Clock::time_point::min();  // the waiter looks at every limit before it waits again
    co_return !error || std::exchange(moved_, false);
  }

 private:
  asio::steady_timer timer_;
  Clock::time_point armed_for_ = Clock::time_point::min();
  bool moved_ = false;
};

// What the connection's clock waits for on a stream.
enum class StreamWait {
  None,
  Head,   // the rest of its header block: the whole connection waits with it
  Body,   // the rest of a request that is wanted
  Drain,  // the rest of a refused request, once the refusal is out
};

struct Http2Stream {
  Http2Stream(std::int32_t stream_id, const asio::any_io_executor& executor)
      : id(stream_id), gone(executor), drained(executor) {}

  std::size_t backlog() const { return outgoing.size() - sent; }
  void append(std::string_view piece) {
    outgoing.erase(0, sent);
    sent = 0;
    outgoing += piece;
  }

  std::int32_t id;
  HttpServerRequest request;
  std::string authority;
  bool head_only = false;  // a HEAD request: the response carries no body
  // A response was made or the request went to the hook: later body bytes are dropped.
  bool answered = false;
  std::uint64_t dropped = 0;  // body bytes that arrived after a refusal
  bool stop_asked = false;    // reset, asking the client to stop sending
  std::size_t head_size = 0;  // of the header list so far
  bool head_too_large = false;
  // Being served: its request arriving, its hook running or its answer going out. Only such
  // streams keep the connection from being idle.
  bool live = true;
  bool answer_seen = false;     // some of the answer went out
  bool reset_when_out = false;  // the answer says the request took too long: no drain after it
  StreamWait wait = StreamWait::Head;
  Clock::time_point deadline = Clock::time_point::max();
  // Closed by either side or with the connection; nothing may touch the session for it.
  bool closed = false;
  // The response body waiting for nghttp2, from `sent` on.
  std::string outgoing;
  std::size_t sent = 0;
  bool body_complete = false;
  Latch gone;
  Wakeup drained;
};

struct SessionDeleter {
  void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
};
struct CallbacksDeleter {
  void operator()(nghttp2_session_callbacks* callbacks) const { nghttp2_session_callbacks_del(callbacks); }
};
struct OptionDeleter {
  void operator()(nghttp2_option* option) const { nghttp2_option_del(option); }
};

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  Http2Connection(tcp::socket socket, HttpRequestHandlers handlers, HttpConnectionLimits limits,
                  asio::any_io_executor executor, std::shared_ptr<ConnectionActivity> activity)
      : socket_(std::move(socket)),
        handlers_(std::move(handlers)),
        limits_(limits),
        executor_(std::move(executor)),
        activity_(std::move(activity)),
        writer_wakeup_(executor_),
        clock_(executor_),
        ended_(executor_) {}

  asio::awaitable<void> run(std::string preread) {
    using namespace asio::experimental::awaitable_operators;
    // A frame that leaves while the one before is unacknowledged (an event of a stream, an answer
    // after a window update) goes at once rather than after the client's delayed ACK.
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    if (!start_session()) {
      close();
      co_return;
    }
    try {
      co_await (read_loop(std::move(preread)) && write_loop() && clock_loop());
    } catch (...) {
      close();
      session_.reset();
      throw;
    }
    close();
    session_.reset();
  }

 private:
  bool start_session() {
    nghttp2_session_callbacks* raw_callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&raw_callbacks) != 0) return false;
    std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> callbacks(raw_callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(raw_callbacks, &on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(raw_callbacks, &on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(raw_callbacks, &on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(raw_callbacks, &on_data_chunk_recv);
    nghttp2_session_callbacks_set_on_frame_send_callback(raw_callbacks, &on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(raw_callbacks, &on_stream_close);

    nghttp2_option* raw_option = nullptr;
    if (nghttp2_option_new(&raw_option) != 0) return false;
    std::unique_ptr<nghttp2_option, OptionDeleter> option(raw_option);
    // Blanks around a value reach the checks that must see them (headers_as_sent), as in HTTP/1.1.
    nghttp2_option_set_no_rfc9113_leading_and_trailing_ws_validation(raw_option, 1);
    // nghttp2 counts every reset against one budget, those of streams the client had finished
    // with too, so a client that closes each stream once it has its answer loses the connection
    // after some thousand requests; count_reset keeps the budget for resets that throw work away.
    nghttp2_option_set_stream_reset_rate_limit(raw_option, UINT64_MAX, UINT64_MAX);

    nghttp2_session* raw_session = nullptr;
    if (nghttp2_session_server_new2(&raw_session, raw_callbacks, this, raw_option) != 0) return false;
    session_.reset(raw_session);
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kRequestHeadLimit)},
    };
    return nghttp2_submit_settings(raw_session, NGHTTP2_FLAG_NONE, settings, std::size(settings)) == 0;
  }

  // Idempotent. Streams still being served learn it through their `closed` flag.
  void close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
    clock_.cancel();
    writer_wakeup_.notify();
    ended_.set();
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, stream] : streams) mark_closed(*stream);
  }

  static void mark_closed(Http2Stream& stream) {
    stream.closed = true;
    stream.gone.set();
    stream.drained.notify();
  }

  asio::awaitable<void> read_loop(std::string preread) {
    if (!preread.empty() && !feed(preread)) co_return;
    std::array<char, kReadChunk> buffer;
    while (!closed_) {
      auto [error, count] = co_await socket_.async_read_some(asio::buffer(buffer), kNoThrow);
      if (closed_) break;
      if (lingering_) {
        lingered_ += count;
        if (!error && lingered_ <= kRefusedBodyDrainBytes) continue;
        close();
        break;
      }
      if (error == asio::error::eof) {
        // What is already queued still goes out; the writer ends the connection after it.
        client_finished_ = true;
        writer_wakeup_.notify();
        break;
      }
      if (error) {
        close();
        break;
      }
      if (!feed(std::string_view(buffer.data(), count))) break;
    }
  }

  // False after a protocol error: nghttp2 reads no more and a GOAWAY is queued.
  bool feed(std::string_view bytes) {
    const auto used =
        nghttp2_session_mem_recv(session_.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    writer_wakeup_.notify();
    if (used >= 0) return true;
    say_goodbye(NGHTTP2_PROTOCOL_ERROR);
    return false;
  }

  // Ends the session with a GOAWAY; the writer ends the connection once it is out, and a client
  // that does not take it within the body time-out is dropped.
  void say_goodbye(std::uint32_t error_code) {
    if (goodbye_by_) return;
    nghttp2_session_terminate_session(session_.get(), error_code);
    goodbye_by_ = Clock::now() + limits_.body_timeout;
    writer_wakeup_.notify();
    clock_.need_by(*goodbye_by_);
    now_ending();
  }

  // A connection that has been refused and has never had a request served ends after the refusal,
  // as an HTTP/1.1 connection does; otherwise a client without the credentials would hold its
  // place for the idle time, and for ever with one refused request per idle time. The GOAWAY
  // lets the streams already open be served; once none is left, the writer lets the client go.
  void end_after_refusal() {
    if (served_any_ || ending_) return;
    const std::int32_t last = nghttp2_session_get_last_proc_stream_id(session_.get());
    if (nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE, last, NGHTTP2_NO_ERROR, nullptr, 0) != 0) {
      say_goodbye(NGHTTP2_NO_ERROR);
      return;
    }
    last_taken_stream_ = last;
    ending_after_refusal_ = true;
    writer_wakeup_.notify();
    now_ending();
  }

  void now_ending() {
    ending_ = true;
    if (live_streams_ == 0) activity_->closing();
  }

  // After a refusal, once the GOAWAY and every answer are out: our side is shut, and what the
  // client still sends is read and dropped for a moment, so that it reads the answers rather than
  // a reset, and then the connection closes (at once when the client closes first).
  void linger() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    lingering_ = true;
    goodbye_by_ = Clock::now() + kRefusedBodyDrainTime;
    clock_.need_by(*goodbye_by_);
  }

  asio::awaitable<void> write_loop() {
    std::string out;
    while (!closed_) {
      out.clear();
      if (!gather_output(out)) {
        close();
        break;
      }
      if (!out.empty()) {
        auto [error, written] = co_await asio::async_write(socket_, asio::buffer(out), kNoThrow);
        if (error) {
          close();
          break;
        }
        continue;
      }
      const bool finished = !nghttp2_session_want_read(session_.get()) && !nghttp2_session_want_write(session_.get());
      if (finished && ending_after_refusal_ && !goodbye_by_ && !client_finished_) {
        linger();
        break;
      }
      if (client_finished_ || finished) {
        close();
        break;
      }
      if (!co_await writer_wakeup_.wait()) {
        close();
        break;
      }
    }
  }

  bool gather_output(std::string& out) {
    while (out.size() < kWriteRoundLimit) {
      const std::uint8_t* data = nullptr;
      const auto size = nghttp2_session_mem_send(session_.get(), &data);
      if (size < 0) return false;
      if (size == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    }
    return true;
  }

  // The time limits of the connection: a stream's head, its body, the rest of a refused request,
  // and the idle time, which runs while no stream is served (a GOAWAY says goodbye then).
  asio::awaitable<void> clock_loop() {
    while (!closed_) {
      const bool woken = co_await clock_.wait_until(next_deadline());
      if (closed_) break;
      const auto now = Clock::now();
      if (!woken || (goodbye_by_ && now >= *goodbye_by_)) {
        close();
        break;
      }
      if (!goodbye_by_) enforce_deadlines(now);
    }
  }

  // Never later than the shortest limit from now: a limit set while the clock waits then comes
  // due after the wait ends, and a new stream costs the clock no early wake.
  Clock::time_point next_deadline() const {
    if (goodbye_by_) return *goodbye_by_;
    const auto shortest = std::min({limits_.head_timeout, limits_.body_timeout, limits_.idle_timeout});
    auto next = Clock::now() + shortest;
    if (live_streams_ == 0) next = std::min(next, idle_since_ + limits_.idle_timeout);
    for (const auto& [id, stream] : streams_) next = std::min(next, stream->deadline);
    return next;
  }

  void enforce_deadlines(Clock::time_point now) {
    std::vector<std::shared_ptr<Http2Stream>> due;
    for (const auto& [id, stream] : streams_) {
      if (stream->deadline <= now) due.push_back(stream);
    }
    for (const auto& stream : due) {
      const StreamWait wait = stream->wait;
      wait_for(*stream, StreamWait::None);
      if (wait == StreamWait::Head) {
        // nghttp2 reads no other frame until the header block ends: the connection is held.
        say_goodbye(NGHTTP2_NO_ERROR);
        return;
      }
      if (wait == StreamWait::Body) {
        stream->reset_when_out = true;
        refuse(stream, make_text_response(408, "text/plain", "Request Timeout"));
      } else if (wait == StreamWait::Drain) {
        stop_request(*stream);
      }
    }
    writer_wakeup_.notify();
    if (live_streams_ == 0 && now >= idle_since_ + limits_.idle_timeout) say_goodbye(NGHTTP2_NO_ERROR);
  }

  void wait_for(Http2Stream& stream, StreamWait wait, std::chrono::milliseconds limit = {}) {
    stream.wait = wait;
    stream.deadline = wait == StreamWait::None ? Clock::time_point::max() : Clock::now() + limit;
    clock_.need_by(stream.deadline);
  }

  // A stream that is no longer served: once none is, the connection's idle time runs.
  void stop_serving(Http2Stream& stream) {
    if (!stream.live) return;
    stream.live = false;
    if (--live_streams_ > 0) return;
    idle_since_ = Clock::now();
    clock_.need_by(idle_since_ + limits_.idle_timeout);
    if (ending_) {
      activity_->closing();
    } else {
      activity_->idle();
    }
  }

  std::shared_ptr<Http2Stream> find_stream(std::int32_t id) const {
    const auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second;
  }

  static Http2Connection& of(void* user_data) { return *static_cast<Http2Connection*>(user_data); }
  static bool is_request_head(const nghttp2_frame* frame) {
    return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (!is_request_head(frame)) return 0;
    auto& self = of(user_data);
    const std::int32_t id = frame->hd.stream_id;
    // Past the GOAWAY's last stream (it was read with the refusal, before the GOAWAY went out): not
    // served, and nghttp2 closes it as refused once the GOAWAY is out, so the client may retry it.
    if (id > self.last_taken_stream_) return 0;
    return guarded([&] {
      auto stream = std::make_shared<Http2Stream>(id, self.executor_);
      self.streams_[id] = stream;
      if (self.live_streams_++ == 0) self.activity_->busy();
      self.wait_for(*stream, StreamWait::Head, self.limits_.head_timeout);
    });
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_size,
                       const std::uint8_t* value, std::size_t value_size, std::uint8_t, void* user_data) {
    if (!is_request_head(frame)) return 0;  // trailers are not kept
    auto stream = of(user_data).find_stream(frame->hd.stream_id);
    if (!stream) return 0;
    return guarded([&] { collect_field(*stream, as_text(name, name_size), as_text(value, value_size)); });
  }

  // nghttp2 has checked the fields already: names are lower case, pseudo-fields come first. A
  // header list over the head limit is dropped at once and answered 431 once it has ended: HPACK
  // lets a small block name the same large field again and again.
  static void collect_field(Http2Stream& stream, std::string_view name, std::string_view value) {
    if (stream.head_too_large) return;
    stream.head_size += name.size() + value.size() + kHeaderFieldOverhead;
    auto& request = stream.request;
    if (stream.head_size > kRequestHeadLimit) {
      stream.head_too_large = true;
      request.headers = {};
      request.headers_as_sent = {};
      return;
    }
    if (name == ":method") {
      request.method = value;
    } else if (name == ":path") {
      request.target = value;
    } else if (name == ":authority") {
      stream.authority = value;
    } else if (!name.starts_with(':')) {
      request.headers.add(std::string(name), std::string(trim_blanks(value)));
      request.headers_as_sent.add(std::string(name), std::string(value));
    }
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& self = of(user_data);
    if (frame->hd.type == NGHTTP2_RST_STREAM) {
      self.count_reset(frame->hd.stream_id);
      return 0;
    }
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto stream = self.find_stream(frame->hd.stream_id);
    if (!stream) return 0;
    const bool ends_request = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
    return guarded([&] {
      if (is_request_head(frame)) self.head_complete(stream, ends_request);
      if (ends_request) self.request_complete(stream);
    });
  }

  // A reset of a stream whose answer the client has not seen throws work away: a client that
  // does that again and again (rapid reset) is sent away. A stream it resets once some of the
  // answer is out, or once the stream is over on our side, it has finished with.
  void count_reset(std::int32_t stream_id) {
    const auto stream = find_stream(stream_id);
    if (!stream || stream->answer_seen) return;
    if (!discarding_resets_.take(Clock::now())) say_goodbye(NGHTTP2_ENHANCE_YOUR_CALM);
  }

  // The head alone decides whether the body is wanted at all.
  void head_complete(const std::shared_ptr<Http2Stream>& stream, bool ends_request) {
    wait_for(*stream, StreamWait::None);
    if (stream->head_too_large) {
      refuse(stream, make_text_response(431, "text/plain", "Request Header Fields Too Large"));
      return;
    }
    if (!ends_request) wait_for(*stream, StreamWait::Body, limits_.body_timeout);
    auto& request = stream->request;
    stream->head_only = request.method == "HEAD";
    // The authority is the host field; one that names another stays beside it, and the head
    // check refuses the two.
    const auto host = request.headers.get("host");
    if (!stream->authority.empty() && !(host && same_authority(*host, stream->authority))) {
      request.headers.add("host", stream->authority);
      request.headers_as_sent.add("host", stream->authority);
    }
    if (const auto declared = request.headers.get("content-length")) {
      std::uint64_t length = 0;
      const auto parsed = std::from_chars(declared->data(), declared->data() + declared->size(), length);
      if (parsed.ec == std::errc() && length > limits_.body_limit) {
        refuse(stream, make_text_response(413, "text/plain", "Payload Too Large"));
        return;
      }
    }
    if (auto refusal = check_head_guarded(handlers_.check_head, request)) refuse(stream, std::move(*refusal));
  }

  void refuse(const std::shared_ptr<Http2Stream>& stream, HttpServerResponse response) {
    stream->answered = true;
    wait_for(*stream, StreamWait::None);
    stop_serving(*stream);
    stream->request.body.clear();
    stream->request.body.shrink_to_fit();
    submit_response(stream, std::move(response));
    end_after_refusal();
  }

  void request_complete(const std::shared_ptr<Http2Stream>& stream) {
    wait_for(*stream, StreamWait::None);
    if (stream->answered) return;
    stream->answered = true;
    served_any_ = true;
    asio::co_spawn(executor_, answer(shared_from_this(), stream), asio::detached);
  }

  // The rest of a refused body is read and dropped rather than cut off at once: curl 7.88 fails
  // an upload whose stream ends early and never shows the answer. Past the body limit, or a
  // moment after the answer is out (answer_out), the client is told to stop.
  static int on_data_chunk_recv(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                                const std::uint8_t* data, std::size_t size, void* user_data) {
    auto& self = of(user_data);
    auto stream = self.find_stream(stream_id);
    if (!stream) return 0;
    if (stream->answered) {
      stream->dropped += size;
      const bool answer_out = nghttp2_session_get_stream_local_close(session, stream_id) == 1;
      if (answer_out && stream->dropped > self.limits_.body_limit) self.stop_request(*stream);
      return 0;
    }
    return guarded([&] {
      auto& body = stream->request.body;
      if (size > self.limits_.body_limit - body.size()) {
        self.refuse(stream, make_text_response(413, "text/plain", "Payload Too Large"));
        return;
      }
      body.append(as_text(data, size));
    });
  }

  // Resets a stream whose answer is out while its request is still arriving, which asks the
  // client to stop sending without failing the answer.
  void stop_request(Http2Stream& stream) {
    if (stream.stop_asked || nghttp2_session_get_stream_remote_close(session_.get(), stream.id) != 0) return;
    stream.stop_asked = true;
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_NO_ERROR);
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto& self = of(user_data);
    const auto stream = self.find_stream(frame->hd.stream_id);
    if (!stream) return 0;
    stream->answer_seen = true;
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) self.answer_out(*stream);
    return 0;
  }

  // The whole answer went out. A stream whose request is still arriving was refused: the rest of
  // the request may come for a moment (the drain), unless the client already sent more than the
  // body limit or the answer says it took too long.
  void answer_out(Http2Stream& stream) {
    stop_serving(stream);
    if (nghttp2_session_get_stream_remote_close(session_.get(), stream.id) != 0) return;
    if (stream.reset_when_out || stream.dropped > limits_.body_limit) {
      stop_request(stream);
    } else {
      wait_for(stream, StreamWait::Drain, kRefusedBodyDrainTime);  // then the stream is reset
    }
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
    auto& self = of(user_data);
    const auto it = self.streams_.find(stream_id);
    if (it == self.streams_.end()) return 0;
    auto stream = std::move(it->second);
    self.streams_.erase(it);
    mark_closed(*stream);
    self.stop_serving(*stream);
    return 0;
  }

  // The hook runs beside the connection; when the connection ends first, the hook is cancelled,
  // as it would be with the connection task of HTTP/1.1.
  static asio::awaitable<void> answer(std::shared_ptr<Http2Connection> self, std::shared_ptr<Http2Stream> stream) {
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (serve_guarded(self->handlers_.serve, std::move(stream->request)) || self->ended_.wait());
    if (outcome.index() == 1 || stream->closed) co_return;
    self->submit_response(stream, std::move(std::get<0>(outcome)));
    self->writer_wakeup_.notify();
  }

  void submit_response(const std::shared_ptr<Http2Stream>& stream, HttpServerResponse response) {
    const std::string status = std::to_string(response.status);
    std::vector<std::string> names;
    names.reserve(response.headers.size());  // no reallocation: the fields below point into it
    std::vector<nghttp2_nv> fields;
    fields.push_back(name_value(":status", status));
    for (const auto& field : response.headers.fields()) {
      std::string name = lower_case(field.name);
      if (connection_specific(name)) continue;
      names.push_back(std::move(name));
      fields.push_back(name_value(names.back(), field.value));
    }

    const bool streamed = static_cast<bool>(response.stream);
    if (!streamed) stream->outgoing = std::move(response.body);
    stream->sent = 0;
    stream->body_complete = !streamed;
    const bool bodiless = stream->head_only || response.status == 204 || response.status == 304 ||
                          (!streamed && stream->outgoing.empty());
    nghttp2_data_provider provider{};
    provider.source.ptr = stream.get();
    provider.read_callback = &read_body;
    const int submitted = nghttp2_submit_response(session_.get(), stream->id, fields.data(), fields.size(),
                                                  bodiless ? nullptr : &provider);
    if (submitted != 0) {
      nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_INTERNAL_ERROR);
      return;
    }
    if (streamed && !bodiless) {
      asio::co_spawn(executor_, pump_body(shared_from_this(), stream, std::move(response.stream)), asio::detached);
    }
  }

  // nghttp2 asks for the next bytes of a response body; an empty backlog of an unfinished body
  // defers the stream until pump_body resumes it.
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                           std::uint32_t* data_flags, nghttp2_data_source* source, void*) {
    auto& stream = *static_cast<Http2Stream*>(source->ptr);
    const std::size_t count = std::min(length, stream.backlog());
    std::memcpy(buffer, stream.outgoing.data() + stream.sent, count);
    stream.sent += count;
    if (stream.backlog() == 0) {
      stream.outgoing.clear();
      stream.sent = 0;
      stream.drained.notify();
      if (stream.body_complete) {
        *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      } else if (count == 0) {
        return NGHTTP2_ERR_DEFERRED;
      }
    }
    return static_cast<ssize_t>(count);
  }

  // Moves the pieces of a streamed body into the stream until the body ends or the stream
  // closes; the body is released on return, which tells its producer the client is gone.
  // A body that gives up on its client (it does not read) has its stream reset, unfinished.
  static asio::awaitable<void> pump_body(std::shared_ptr<Http2Connection> self, std::shared_ptr<Http2Stream> stream,
                                         std::shared_ptr<ResponseBodyStream> body) {
    using namespace asio::experimental::awaitable_operators;
    body->on_abandon([executor = self->executor_, weak = std::weak_ptr<Http2Stream>(stream)] {
      asio::post(executor, [weak] {
        if (auto abandoned = weak.lock()) abandoned->drained.notify();  // the pump looks again
      });
    });
    for (;;) {
      while (!stream->closed && !body->abandoned() && stream->backlog() >= kStreamedBodyBacklog) {
        co_await stream->drained.wait();
      }
      if (stream->closed) break;
      if (body->abandoned()) {
        nghttp2_submit_rst_stream(self->session_.get(), NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_CANCEL);
        self->writer_wakeup_.notify();
        break;
      }
      auto outcome = co_await (next_piece(*body) || stream->gone.wait());
      if (outcome.index() == 1 || stream->closed) break;
      const BodyPiece& piece = std::get<0>(outcome);
      if (!piece.failed && !piece.text && body->abandoned()) continue;  // reset above
      if (piece.failed) {
        nghttp2_submit_rst_stream(self->session_.get(), NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_INTERNAL_ERROR);
      } else if (piece.text) {
        stream->append(*piece.text);
      } else {
        stream->body_complete = true;
      }
      nghttp2_session_resume_data(self->session_.get(), stream->id);
      self->writer_wakeup_.notify();
      if (piece.failed || !piece.text) break;
    }
  }

  struct BodyPiece {
    bool failed = false;
    std::optional<std::string> text;  // none at the end of the body
  };
  // A producer's failure comes back as a value: the race above waits for the first success, so
  // a thrown failure would leave it waiting for the stream to close.
  static asio::awaitable<BodyPiece> next_piece(ResponseBodyStream& body) {
    try {
      auto text = co_await body.next();
      co_return BodyPiece{.failed = false, .text = std::move(text)};
    } catch (...) {
      co_return BodyPiece{.failed = true, .text = std::nullopt};
    }
  }

  tcp::socket socket_;
  HttpRequestHandlers handlers_;
  HttpConnectionLimits limits_;
  asio::any_io_executor executor_;
  std::shared_ptr<ConnectionActivity> activity_;
  std::unique_ptr<nghttp2_session, SessionDeleter> session_;
  std::map<std::int32_t, std::shared_ptr<Http2Stream>> streams_;
  Wakeup writer_wakeup_;
  Alarm clock_;
  Latch ended_;
  std::size_t live_streams_ = 0;
  Clock::time_point idle_since_ = Clock::now();  // the last time a stream was served
  std::optional<Clock::time_point> goodbye_by_;  // once a GOAWAY is under way: the client must take it by then
  ResetBudget discarding_resets_{kDiscardingResetBurst, kDiscardingResetsPerSecond};
  bool served_any_ = false;  // a request went to the hook
  bool ending_ = false;      // a GOAWAY is under way: no new stream is taken
  bool ending_after_refusal_ = false;
  std::int32_t last_taken_stream_ = INT32_MAX;  // the last stream served once a GOAWAY is under way
  bool lingering_ = false;  // our side is shut; what comes is dropped until the close
  std::size_t lingered_ = 0;
  bool client_finished_ = false;
  bool closed_ = false;
};

}  // namespace

asio::awaitable<void> serve_http2_connection(tcp::socket socket, HttpRequestHandlers handlers,
                                             HttpConnectionLimits limits, std::string preread,
                                             std::shared_ptr<ConnectionActivity> activity) {
  auto executor = co_await asio::this_coro::executor;
  if (!activity) activity = std::make_shared<ConnectionActivity>();
  auto connection = std::make_shared<Http2Connection>(std::move(socket), std::move(handlers), limits, executor,
                                                      std::move(activity));
  co_await connection->run(std::move(preread));
}

}  // namespace korvane
