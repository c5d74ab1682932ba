/*
 * Runs one HTTP exchange on a curl easy handle and turns curl's callbacks into a head result
 * followed by body chunks. start configures the handle and adds it to the multi; header lines then
 * go through the head parser, and body bytes go to a waiting reader or into buffer_. A full buffer
 * pauses curl, and a later read resumes it. The transfer ends once, through finished with curl's
 * result or through abort, whichever sets done_ first. Both give the handle back, so whatever
 * needs it must run before that. Nothing here locks, so calls and callbacks must not overlap.
 */
#include "http/transfer.hpp"

#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/defer.hpp>

namespace korvane::http_detail {

namespace asio = boost::asio;

namespace {

// Deferring means the handler never runs inside a curl callback or the call that completed it, so
// it may start another read without re-entering this object.
template <class Handler, class Result>
void post_completion(Handler handler, Result result, const asio::any_io_executor& executor) {
  asio::defer(executor, asio::append(std::move(handler), std::move(result)));
}

// The default asks for HTTP/2 over TLS only; clear-text requests stay on HTTP/1.1.
long http_version_option(HttpVersionPolicy policy) {
  switch (policy) {
    case HttpVersionPolicy::Http1Only: return CURL_HTTP_VERSION_1_1;
    case HttpVersionPolicy::Http2PriorKnowledge: return CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE;
    case HttpVersionPolicy::Default: break;
  }
  return CURL_HTTP_VERSION_2TLS;
}

// libcurl before 8.0 breaks an idle prior-knowledge HTTP/2 connection when it picks it up again
// ("Error in the HTTP2 framing layer"), so with those versions such a connection serves one
// request and is closed.
bool reuses_prior_knowledge_connections() {
  // version_num holds one byte each for major, minor and patch: 7.88.1 is 0x075801, below
  // 0x080000, so it counts as not fixed.
  static const bool fixed = curl_version_info(CURLVERSION_NOW)->version_num >= 0x080000;
  return fixed;
}

}  // namespace

Transfer::Transfer(std::shared_ptr<CurlMulti> multi, HttpRequest request)
    : multi_(std::move(multi)), request_(std::move(request)), easy_(multi_->take_easy()), idle_timer_(multi_->executor()) {}

Transfer::~Transfer() {
  // An ended transfer gave its handle back already; while it is driven, the multi holds it.
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  // curl does not copy the list given to CURLOPT_HTTPHEADER, so it is kept until here, after the
  // handle is gone.
  curl_slist_free_all(header_list_);
}

// Leaves easy_ null, so the destructor does not clean up a handle that has been returned.
void Transfer::give_back_easy() { multi_->give_back(std::exchange(easy_, nullptr)); }

// Fails only when there is no handle. curl copies string options such as the URL, but keeps bare
// pointers to the error buffer, the body and this object, which must stay in place while the
// handle is in use.
bool Transfer::configure() {
  if (easy_ == nullptr) return false;
  const HttpRequestOptions& options = request_.options;
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  // Keeps curl from using signals for its time-outs, which is unsuitable in a process with several
  // threads.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  // Only web URLs: a configured address must never make the client read a file or speak another
  // protocol.
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects come back to the caller as they are, so credentials never travel to another origin.
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  if (multi_->options().ca_file) curl_easy_setopt(easy_, CURLOPT_CAINFO, multi_->options().ca_file->c_str());
  if (multi_->options().user_agent) curl_easy_setopt(easy_, CURLOPT_USERAGENT, multi_->options().user_agent->c_str());
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, http_version_option(options.version));
  if (options.version == HttpVersionPolicy::Http2PriorKnowledge && !reuses_prior_knowledge_connections()) {
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
  }
  // Otherwise a proxy's answer to CONNECT would reach on_header, and its 200 would be taken for
  // the final head.
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  if (options.connect_timeout) curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, long(options.connect_timeout->count()));
  if (options.total_timeout) curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, long(options.total_timeout->count()));
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  multi_->watch_connections_of(easy_);

  const std::string_view method = http_method_name(request_.method);
  // HEAD needs NOBODY, because with only the method word changed curl would wait for a body.
  // CUSTOMREQUEST reads a C string, so the name must end in a zero byte.
  switch (request_.method) {
    case HttpMethod::Get: curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L); break;
    case HttpMethod::Head: curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L); break;
    case HttpMethod::Post: curl_easy_setopt(easy_, CURLOPT_POST, 1L); break;
    default: curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.data()); break;
  }
  // A POST without a body sends an empty one; without POSTFIELDS curl would ask its read callback
  // for data.
  const bool sends_body = request_.body.has_value() || request_.method == HttpMethod::Post;
  if (sends_body) {
    // The empty body is stored in request_, not in a local, because curl reads it through the
    // pointer later.
    const std::string& body = request_.body ? *request_.body : (request_.body = std::string()).value();
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
  }

  for (const auto& field : request_.headers.fields()) {
    // "Name;" is curl's way to send a field with an empty value; "Name:" would remove it.
    std::string line = field.value.empty() ? field.name + ";" : field.name + ": " + field.value;
    // curl_slist_append copies the text, so the local line may go.
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  // curl would add "Expect: 100-continue" to large bodies and a form content type to any body;
  // neither was asked for.
  if (!request_.headers.contains("Expect")) header_list_ = curl_slist_append(header_list_, "Expect:");
  if (sends_body && !request_.headers.contains("Content-Type")) {
    header_list_ = curl_slist_append(header_list_, "Content-Type:");
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
  return true;
}

void Transfer::start(HeadHandler handler, std::uint64_t operation) {
  // Stored before anything can fail, so that abort can report a failed start through it.
  head_waiter_.emplace(std::move(handler));
  head_operation_ = operation;
  if (!configure()) {
    abort(HttpError{HttpErrorKind::Transfer, "could not create an HTTP transfer"});
    return;
  }
  running_ = true;
  mark_activity();
  if (!multi_->add(shared_from_this())) {
    // Cleared before abort, which would otherwise remove from the multi a handle that was not
    // added.
    running_ = false;
    abort(multi_->is_shut_down() ? cancelled_error("http client shut down")
                                 : HttpError{HttpErrorKind::Transfer, "could not start an HTTP transfer"});
    return;
  }
  watch_idle();
}

// Only one read may wait at a time; a second gets an error and leaves the first untouched.
void Transfer::wait_chunk(ChunkHandler handler, std::uint64_t operation) {
  if (chunk_waiter_) {
    post_completion(std::move(handler),
                    ChunkResult(std::unexpect, HttpError{HttpErrorKind::Transfer, "a body read is already pending"}),
                    executor());
    return;
  }
  chunk_waiter_.emplace(std::move(handler));
  chunk_operation_ = operation;
  if (auto ready = ready_chunk()) complete_chunk(std::move(*ready));
  // Comes after the buffer was taken: resuming may call take_body at once, and its bytes must
  // follow those already handed out.
  resume_if_drained();
}

std::optional<ChunkResult> Transfer::take_ready_chunk() {
  if (chunk_waiter_) return std::nullopt;
  auto ready = ready_chunk();
  if (ready) resume_if_drained();
  return ready;
}

// An empty outer optional means nothing is ready yet; a result holding no string means the body
// ended cleanly. Buffered bytes come before the end or the failure, and the end is reported again
// on each later call.
std::optional<ChunkResult> Transfer::ready_chunk() {
  if (!buffer_.empty()) {
    std::string bytes = std::move(buffer_);
    buffer_.clear();
    return ChunkResult(std::optional<std::string>(std::move(bytes)));
  }
  if (done_) return failure_ ? ChunkResult(std::unexpect, *failure_) : ChunkResult(std::nullopt);
  return std::nullopt;
}

void Transfer::complete_head(HeadResult result) {
  HeadHandler handler = std::move(*head_waiter_);
  head_waiter_.reset();
  post_completion(std::move(handler), std::move(result), executor());
}

void Transfer::complete_chunk(ChunkResult result) {
  ChunkHandler handler = std::move(*chunk_waiter_);
  chunk_waiter_.reset();
  post_completion(std::move(handler), std::move(result), executor());
}

// The number ties a cancel to its own wait, so one that arrives after completion does nothing. A
// match ends the whole transfer, not just the wait.
void Transfer::cancel_operation(std::uint64_t operation) {
  const bool head_pending = head_waiter_ && head_operation_ == operation;
  const bool chunk_pending = chunk_waiter_ && chunk_operation_ == operation;
  if (head_pending || chunk_pending) abort(cancelled_error("request cancelled"));
}

void Transfer::resume_if_drained() {
  if (!paused_ || done_ || buffer_.size() >= buffer_limit()) return;
  // Cleared before curl is resumed, because take_body may run inside that call and set it again.
  paused_ = false;
  mark_activity();
  // Hands the held-back bytes to on_body at once and lets curl read from the socket again.
  curl_easy_pause(easy_, CURLPAUSE_CONT);
}

void Transfer::abort(HttpError error) {
  if (!done_) {
    done_ = true;
    failure_ = std::move(error);
    // Unread bytes are dropped, so the next read sees the failure at once; finished keeps them.
    buffer_.clear();
    idle_timer_.cancel();
    // The handle must leave the multi before it is given back for other use.
    if (running_) multi_->remove(easy_);
    running_ = false;
    give_back_easy();
  }
  if (head_waiter_) complete_head(HeadResult(std::unexpect, *failure_));
  if (chunk_waiter_) complete_chunk(failure_ ? ChunkResult(std::unexpect, *failure_) : ChunkResult(std::nullopt));
}

void Transfer::finished(CURLcode code) {
  if (done_) return;
  running_ = false;
  idle_timer_.cancel();
  // Checked first, because for a transfer we stopped ourselves curl's code only says that a write
  // failed.
  if (own_failure_) {
    failure_ = std::move(own_failure_);
  } else if (code != CURLE_OK) {
    long os_errno = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno);
    failure_ = describe_curl_failure(code, request_.url, error_buffer_, int(os_errno), phase());
  } else if (!head_delivered_) {
    failure_ = HttpError{HttpErrorKind::Transfer,
                         "error sending request for url (" + request_.url + "): no response head received"};
  }
  done_ = true;
  give_back_easy();
  // A head still awaited here means none was delivered, and each such case has set failure_ above.
  if (head_waiter_) {
    complete_head(HeadResult(std::unexpect, *failure_));
    return;
  }
  if (chunk_waiter_) {
    std::string bytes = std::move(buffer_);
    buffer_.clear();
    // Bytes go first; the next read gets the failure or the end from ready_chunk.
    if (!bytes.empty()) {
      complete_chunk(ChunkResult(std::optional<std::string>(std::move(bytes))));
    } else {
      complete_chunk(failure_ ? ChunkResult(std::unexpect, *failure_) : ChunkResult(std::nullopt));
    }
  }
}

// The pretransfer time stays 0 until the connection is ready for the request. Before the head is
// delivered this asks easy_, so it must run before the handle is given back.
TransferPhase Transfer::phase() const {
  if (head_delivered_) return TransferPhase::ReadingBody;
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  return pretransfer > 0 ? TransferPhase::AwaitingHead : TransferPhase::Connecting;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->take_header(std::string_view(data, size * count));
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->take_body(std::string_view(data, size * count));
}

std::size_t Transfer::refuse_response(std::string_view why) {
  own_failure_ = describe_curl_failure(CURLE_WEIRD_SERVER_REPLY, request_.url,
                                       "invalid HTTP response: " + std::string(why), 0, phase());
  return 0;  // curl ends the transfer with a write error, reported as own_failure_
}

std::size_t Transfer::take_header(std::string_view line) {
  mark_activity();
  const bool complete = head_parser_.take_line(line);
  if (const auto& refusal = head_parser_.refusal()) {
    return refuse_response(*refusal);
  }
  // Trailer lines also return true from the parser, so the flag keeps the head from being moved
  // out twice.
  if (complete && !head_delivered_) {
    head_delivered_ = true;
    // The response shares ownership of this transfer, so the body can still be read through it.
    if (head_waiter_) complete_head(HttpResponse(head_parser_.take_head(), shared_from_this()));
  }
  return line.size();
}

std::size_t Transfer::take_body(std::string_view bytes) {
  if (!head_delivered_) {
    // curl saw the head end where the head parser did not: nobody could ever read this body.
    return refuse_response("the body began before the head ended");
  }
  // Checked before appending, so the buffer can pass the limit by one delivery: with a limit of
  // 1000 and 999 held, 500 more bytes are accepted, making 1499.
  if (buffer_.size() >= buffer_limit()) {
    // The reader is behind: curl keeps these bytes and stops reading until we resume.
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  mark_activity();
  // Counted only after the pause check, since curl delivers paused bytes again and they would
  // count twice.
  body_bytes_ += bytes.size();
  if (request_.options.max_body_bytes && body_bytes_ > *request_.options.max_body_bytes) {
    own_failure_ = body_too_large_error(*request_.options.max_body_bytes);
    return 0;  // curl ends the transfer with a write error, reported as own_failure_
  }
  // A read stays waiting only while buffer_ is empty, so handing bytes over directly keeps their
  // order.
  if (chunk_waiter_) {
    complete_chunk(ChunkResult(std::optional<std::string>(std::string(bytes))));
  } else {
    buffer_.append(bytes);
  }
  return bytes.size();
}

// Activity does not reset the timer; its expiry checks again. With a limit of 30 s and last bytes
// at 20 s, it fires at 30, finds 10 s of silence and is set for 50.
void Transfer::watch_idle() {
  if (!request_.options.idle_timeout || done_) return;
  const auto limit = *request_.options.idle_timeout;
  idle_timer_.expires_at(last_activity_ + limit);
  // The weak pointer keeps a pending timer from holding the transfer alive.
  idle_timer_.async_wait([weak = weak_from_this(), limit](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->done_) return;
    // Time spent waiting for our own reader is not the server's silence.
    if (self->paused_) self->mark_activity();
    if (std::chrono::steady_clock::now() - self->last_activity_ >= limit) {
      // The error is built before abort runs, while phase() can still ask the handle.
      self->abort(describe_idle_timeout(self->request_.url, limit.count(), self->phase()));
      return;
    }
    self->watch_idle();
  });
}

}  // namespace korvane::http_detail
