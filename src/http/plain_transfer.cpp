#include "http/plain_transfer.hpp"

#include <array>
#include <exception>
#include <tuple>

#include <curl/curl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "http/eager_write.hpp"
#include "http/parser_guard.hpp"
#include "runtime/no_throw.hpp"

namespace korvane::http_detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// curl's own limits: five minutes to connect when the request names none, 300 KB of head (and
// as much for what a chunk-size line or the trailers hold unread).
constexpr std::chrono::seconds kDefaultConnectTimeout{300};
constexpr std::uint32_t kHeadLimit = 300 * 1024;
constexpr std::size_t kReadPiece = 16 * 1024;
// What one read of the socket may take: a small answer's head and body in one go.
constexpr std::size_t kSocketRead = 16 * 1024;

// A peer that went away under a kept connection: the server closed it while it was idle.
bool is_departure(const boost::system::error_code& error) {
  return error == http::error::end_of_stream || error == asio::error::eof ||
         error == asio::error::connection_reset || error == asio::error::broken_pipe;
}

// The answer itself is at fault: Beast's parser refused it, or our guard around it did.
bool is_http_error(const boost::system::error_code& error) {
  return error.category() == boost::system::error_code(http::error::bad_version).category() ||
         is_http_input_error(error);
}

}  // namespace

PlainTransfer::PlainTransfer(std::shared_ptr<CurlMulti> multi, HttpRequest request, PlainTarget target)
    : multi_(std::move(multi)),
      request_(std::move(request)),
      target_(std::move(target)),
      connect_timer_(multi_->strand()),
      total_timer_(multi_->strand()),
      idle_timer_(multi_->strand()),
      drained_(multi_->strand()) {}

PlainTransfer::~PlainTransfer() = default;

void PlainTransfer::start(HeadHandler handler, std::uint64_t operation) {
  head_waiter_.emplace(std::move(handler));
  head_operation_ = operation;
  if (multi_->is_shut_down()) {
    abort(cancelled_error("http client shut down"));
    return;
  }
  multi_->plain_connections().track(shared_from_this());
  mark_activity();
  watch_total();
  watch_idle();
  // Whatever ends the task, the waiter is answered: a throw fails the transfer instead of
  // leaving its caller waiting.
  asio::co_spawn(strand(), run(shared_from_this()), [self = shared_from_this()](std::exception_ptr thrown) {
    if (thrown) self->fail(self->thrown_failure(thrown));
  });
}

asio::awaitable<void> PlainTransfer::run(std::shared_ptr<PlainTransfer> self) {
  // A kept connection the server closed just as we picked it up fails before any answer; the
  // request then goes once more on a fresh connection, as curl does.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 0) self->socket_ = self->multi_->plain_connections().take(self->target_.origin);
    const bool reused = self->socket_ != nullptr;
    if (!reused && !co_await self->connect()) co_return;
    const Attempt outcome = co_await self->exchange(reused);
    if (outcome == Attempt::Answered) break;
    if (outcome == Attempt::Failed || self->done_) co_return;
    boost::system::error_code ignored;
    self->socket_->close(ignored);
    self->socket_.reset();
    self->input_.clear();
  }
  co_await self->read_body();
}

asio::awaitable<bool> PlainTransfer::connect() {
  phase_ = TransferPhase::Connecting;
  watch_connect();
  boost::system::error_code last_error = asio::error::host_unreachable;
  for (const auto& endpoint : target_.endpoints) {
    socket_ = std::make_unique<Socket>(strand());
    boost::system::error_code error;
    socket_->open(endpoint.protocol(), error);
    if (error) {
      last_error = error;
      break;  // no socket to be had (a full descriptor table): another address will not help
    }
    socket_->set_option(asio::ip::tcp::no_delay(true), error);
    socket_->set_option(asio::socket_base::keep_alive(true), error);
    socket_->non_blocking(true, error);  // for the eager reads and writes
    auto [connected] = co_await socket_->async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
    if (done_) co_return false;
    if (!connected) {
      connect_timer_.cancel();
      phase_ = TransferPhase::AwaitingHead;
      co_return true;
    }
    last_error = connected;
    socket_->close(error);
  }
  connect_timer_.cancel();
  if (!done_) fail(describe_curl_failure(CURLE_COULDNT_CONNECT, request_.url, "", last_error.value(), phase_));
  co_return false;
}

asio::awaitable<PlainTransfer::Attempt> PlainTransfer::exchange(bool reused) {
  phase_ = TransferPhase::AwaitingHead;
  const std::string head = plain_request_head(request_, target_, multi_->options().user_agent);
  const std::string_view body = request_.body ? std::string_view(*request_.body) : std::string_view();
  const std::array<asio::const_buffer, 2> message{asio::buffer(head), asio::buffer(body)};
  const auto write_error = co_await write_eagerly(*socket_, *socket_, message);
  if (done_) co_return Attempt::Failed;
  if (write_error) {
    if (reused && is_departure(write_error)) co_return Attempt::StaleConnection;
    fail(socket_failure(CURLE_SEND_ERROR, "Send failure", write_error));
    co_return Attempt::Failed;
  }
  // Interim answers (100 Continue, 103 Early Hints) are read past; 101 is final.
  for (bool first = true;; first = false) {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    parser_->body_limit(boost::none);  // Beast's own is 8 MB; the request's limit is checked here
    if (request_.method == HttpMethod::Head) parser_->skip(true);
    boost::system::error_code error;
    // The answer cannot be there yet when the request has just gone: reading at once would
    // only find the socket empty.
    bool wait_first = first;
    while (!error && !parser_->is_header_done()) {
      error = co_await parse_some(wait_first);
      wait_first = false;
    }
    if (done_) co_return Attempt::Failed;
    if (error) {
      const bool nothing_came = !parser_->got_some() && input_.size() == 0;
      if (reused && nothing_came && is_departure(error)) co_return Attempt::StaleConnection;
      if (nothing_came && is_departure(error)) {
        fail(describe_curl_failure(CURLE_GOT_NOTHING, request_.url, "Empty reply from server", 0, phase_));
      } else if (is_http_error(error) || is_departure(error)) {
        fail(invalid_response(error));
      } else {
        fail(socket_failure(CURLE_RECV_ERROR, "Recv failure", error));
      }
      co_return Attempt::Failed;
    }
    mark_activity();
    const unsigned status = parser_->get().result_int();
    if (status >= 200 || status == 101) break;
  }
  deliver_head();
  co_return Attempt::Answered;
}

asio::awaitable<void> PlainTransfer::read_body() {
  // Not zeroed: the parser writes what it hands over.
  const std::unique_ptr<char[]> piece(new char[kReadPiece]);
  while (!done_ && !parser_->is_done()) {
    if (unread_.size() >= buffer_limit()) {
      // The caller is behind: stop reading until it has taken what is held.
      reader_waits_ = true;
      drained_.expires_at(Clock::time_point::max());
      (void)co_await drained_.async_wait(kNoThrow);
      reader_waits_ = false;
      mark_activity();
      continue;
    }
    auto& body = parser_->get().body();
    body.data = piece.get();
    body.size = kReadPiece;
    const auto error = co_await parse_some(false);
    if (done_) co_return;
    const std::size_t got = kReadPiece - parser_->get().body().size;
    if (got > 0) {
      mark_activity();
      take_body(std::string_view(piece.get(), got));
      if (done_) co_return;
      // While the server sends faster than the caller takes, the socket never runs dry and this
      // loop would hold the event loop for the whole body, gathering it in a held text of up to
      // the buffer limit. Bytes held unread let the caller (and every other task) have a turn.
      if (!unread_.empty() && !parser_->is_done()) co_await asio::post(strand(), asio::use_awaitable);
      if (done_) co_return;
    }
    if (error == http::error::need_buffer) continue;
    if (error == http::error::partial_message || is_departure(error)) {
      fail(describe_curl_failure(CURLE_PARTIAL_FILE, request_.url,
                                 "transfer closed with outstanding read data remaining", 0, phase_));
      co_return;
    }
    if (error) {
      fail(is_http_error(error) ? invalid_response(error) : socket_failure(CURLE_RECV_ERROR, "Recv failure", error));
      co_return;
    }
  }
  if (!done_) finish();
}

asio::awaitable<boost::system::error_code> PlainTransfer::parse_some(bool wait_first) {
  // Beast's async_read_some does the same, but reports a step that needed no read a turn of the
  // event loop later; the head and body of a small answer arrive in one read, so most steps
  // need none. The socket is read at once when it may hold bytes, waited on when it held none.
  boost::system::error_code error;
  if (input_.size() > 0) {
    input_.consume(guarded_put(*parser_, input_.data(), kHeadLimit, error));
    if (error != http::error::need_more) co_return error;
  }
  for (bool wait = wait_first;;) {
    const std::size_t room = read_room(input_.size(), kHeadLimit, kSocketRead);
    boost::system::error_code read_error;
    std::size_t count = 0;
    if (wait) {
      // A read that waits rather than a wait for readiness: asio registers the socket with the
      // poller afresh for every readiness wait, which also reports the write side again.
      std::tie(read_error, count) = co_await socket_->async_read_some(input_.prepare(room), kNoThrow);
    } else {
      count = socket_->read_some(input_.prepare(room), read_error);
      if (read_error == asio::error::would_block || read_error == asio::error::try_again) {
        wait = true;
        continue;
      }
    }
    input_.commit(count);
    if (read_error == asio::error::eof) {
      if (!parser_->got_some()) co_return http::error::end_of_stream;
      // The answer ends with the connection (or ends short of what it announced).
      error = {};
      parser_->put_eof(error);
      co_return error;
    }
    if (read_error) co_return read_error;
    error = {};
    input_.consume(guarded_put(*parser_, input_.data(), kHeadLimit, error));
    if (error != http::error::need_more) co_return error;
    wait = false;
  }
}

void PlainTransfer::deliver_head() {
  HttpResponseHead head;
  const auto& message = parser_->get();
  head.status = static_cast<int>(message.result_int());
  head.version = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
  head.headers.reserve(kTypicalHeaderFields);
  for (const auto& field : message) head.headers.add(std::string(field.name_string()), std::string(field.value()));
  head_delivered_ = true;
  phase_ = TransferPhase::ReadingBody;
  if (head_waiter_) complete_head(HttpResponse(std::move(head), shared_from_this()));
}

void PlainTransfer::take_body(std::string_view bytes) {
  body_bytes_ += bytes.size();
  if (request_.options.max_body_bytes && body_bytes_ > *request_.options.max_body_bytes) {
    fail(body_too_large_error(*request_.options.max_body_bytes));
    return;
  }
  if (chunk_waiter_) {
    complete_chunk(ChunkResult(std::optional<std::string>(std::string(bytes))));
  } else {
    hold(unread_, bytes, buffer_limit());
  }
}

void PlainTransfer::wait_chunk(ChunkHandler handler, std::uint64_t operation) {
  const ChunkWait wait = take_chunk_wait(std::move(handler), operation, unread_, done_, failure_);
  if (wait == ChunkWait::HandedOut && reader_waits_) drained_.cancel();  // the reader may go on
}

std::optional<ChunkResult> PlainTransfer::take_ready_chunk() {
  if (chunk_waiter_) return std::nullopt;
  auto ready = ready_chunk(unread_, done_, failure_);
  if (ready && reader_waits_) drained_.cancel();  // the reader may go on
  return ready;
}

void PlainTransfer::stop_timers() {
  connect_timer_.cancel();
  total_timer_.cancel();
  idle_timer_.cancel();
  drained_.cancel();
}

void PlainTransfer::finish() {
  done_ = true;
  stop_timers();
  // A connection goes back to the pool only with nothing unread on it and the server willing.
  if (socket_ && parser_->keep_alive() && input_.size() == 0) {
    multi_->plain_connections().give_back(target_.origin, std::move(socket_));
  } else if (socket_) {
    boost::system::error_code ignored;
    socket_->close(ignored);
  }
  if (chunk_waiter_) complete_chunk(ChunkResult(std::nullopt));
}

void PlainTransfer::fail(HttpError error) {
  if (done_) return;
  done_ = true;
  failure_ = std::move(error);
  stop_timers();
  if (socket_) {
    boost::system::error_code ignored;
    socket_->close(ignored);
  }
  // Bytes that came before the failure are still handed out first.
  if (head_waiter_) complete_head(HeadResult(std::unexpect, *failure_));
  if (chunk_waiter_) complete_chunk(ChunkResult(std::unexpect, *failure_));
}

void PlainTransfer::abort(HttpError error) {
  if (!done_) {
    unread_.clear();
    fail(std::move(error));
    return;
  }
  if (head_waiter_) complete_head(HeadResult(std::unexpect, *failure_));
  if (chunk_waiter_) complete_chunk(failure_ ? ChunkResult(std::unexpect, *failure_) : ChunkResult(std::nullopt));
}

HttpError PlainTransfer::invalid_response(const boost::system::error_code& error) const {
  return describe_curl_failure(CURLE_WEIRD_SERVER_REPLY, request_.url, "invalid HTTP response: " + error.message(), 0,
                               phase_);
}

HttpError PlainTransfer::thrown_failure(std::exception_ptr thrown) const {
  std::string why = "unexpected failure";
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    why += std::string(": ") + e.what();
  } catch (...) {
  }
  return describe_curl_failure(CURLE_RECV_ERROR, request_.url, why, 0, phase_);
}

HttpError PlainTransfer::socket_failure(int curl_code, const char* what, const boost::system::error_code& error) const {
  const int os_errno = error.category() == boost::system::system_category() ? error.value() : 0;
  return describe_curl_failure(curl_code, request_.url, os_errno != 0 ? what : what + (": " + error.message()),
                               os_errno, phase_);
}

void PlainTransfer::watch_connect() {
  time_out_after(connect_timer_, request_.options.connect_timeout.value_or(kDefaultConnectTimeout), true);
}

void PlainTransfer::watch_total() {
  if (request_.options.total_timeout) time_out_after(total_timer_, *request_.options.total_timeout, false);
}

void PlainTransfer::time_out_after(boost::asio::steady_timer& timer, std::chrono::milliseconds limit,
                                   bool only_while_connecting) {
  timer.expires_after(limit);
  timer.async_wait([weak = weak_from_this(), only_while_connecting](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->done_) return;
    if (only_while_connecting && self->phase_ != TransferPhase::Connecting) return;
    self->abort(describe_curl_failure(CURLE_OPERATION_TIMEDOUT, self->request_.url, "", 0, self->phase_));
  });
}

void PlainTransfer::watch_idle() {
  if (!request_.options.idle_timeout || done_) return;
  const auto limit = *request_.options.idle_timeout;
  idle_timer_.expires_at(last_activity_ + limit);
  idle_timer_.async_wait([weak = weak_from_this(), limit](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->done_) return;
    // Time spent waiting for our own reader is not the server's silence.
    if (self->reader_waits_) self->mark_activity();
    if (Clock::now() - self->last_activity_ >= limit) {
      self->abort(describe_idle_timeout(self->request_.url, limit.count(), self->phase_));
      return;
    }
    self->watch_idle();
  });
}

}  // namespace korvane::http_detail
