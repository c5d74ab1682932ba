#include "http/curl_multi.hpp"

#include <unistd.h>

#include <mutex>
#include <vector>

#include <boost/asio/defer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "http/curl_failure.hpp"
#include "http/transfer.hpp"

namespace korvane::http_detail {

namespace asio = boost::asio;

// One socket curl asked us to watch. The descriptor borrows curl's file descriptor: it is released,
// never closed, because curl closes its sockets itself right after telling us to stop watching.
struct CurlMulti::SocketWatch {
  SocketWatch(const asio::any_io_executor& executor, curl_socket_t fd) : socket(fd), descriptor(executor, fd) {}
  curl_socket_t socket;
  asio::posix::stream_descriptor descriptor;
  int interest = CURL_POLL_NONE;
  bool reading = false;
  bool writing = false;
  bool removed = false;
};

namespace {

// Enough for the transfers one client has in flight at a time; more are made and cleaned up.
constexpr std::size_t kSpareEasyHandles = 32;
// The connections curl's pool holds, in use or idle: as many as those transfers. Left to itself
// it holds four for each transfer still running, so the last transfers of a burst of requests
// close connections the next burst then opens again.
constexpr long kPooledConnections = long(kSpareEasyHandles);

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlMulti::CurlMulti(asio::any_io_executor executor, HttpClientOptions options)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      multi_((global_init_once(), curl_multi_init())),
      timer_(executor_) {
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kPooledConnections);
}

CurlMulti::~CurlMulti() {
  // Transfers hold this object, so none is left here; cleaning up closes the pooled connections,
  // which reports their sockets as removed.
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
  curl_multi_cleanup(multi_);
  for (auto& [fd, watch] : sockets_) {
    watch->removed = true;
    watch->descriptor.release();
  }
  for (CURL* easy : spare_easy_) curl_easy_cleanup(easy);
}

CURL* CurlMulti::take_easy() {
  if (spare_easy_.empty()) return curl_easy_init();
  CURL* easy = spare_easy_.back();
  spare_easy_.pop_back();
  return easy;
}

void CurlMulti::give_back(CURL* easy) {
  if (easy == nullptr) return;
  // Back to curl's defaults, so nothing of one request reaches the next; the connections stay
  // in the multi handle's pool either way.
  curl_easy_reset(easy);
  if (spare_easy_.size() < kSpareEasyHandles) {
    spare_easy_.push_back(easy);
    return;
  }
  curl_easy_cleanup(easy);
}

bool CurlMulti::add(std::shared_ptr<Transfer> transfer) {
  if (shut_down_) return false;
  CURL* easy = transfer->easy();
  transfers_.emplace(easy, std::move(transfer));
  adding_ = true;
  start_due_ = false;
  const CURLMcode added = curl_multi_add_handle(multi_, easy);
  adding_ = false;
  if (added != CURLM_OK) {
    transfers_.erase(easy);
    return false;
  }
  // curl asks for its time-out at once to start the transfer; out of its callback, it runs here,
  // so the request leaves in this turn of the loop rather than behind whatever the turn queued.
  if (start_due_) act(CURL_SOCKET_TIMEOUT, 0);
  return true;
}

void CurlMulti::remove(CURL* easy) {
  auto found = transfers_.find(easy);
  if (found == transfers_.end()) return;
  // Keep the transfer alive until curl has let go of it.
  std::shared_ptr<Transfer> keep = std::move(found->second);
  transfers_.erase(found);
  curl_multi_remove_handle(multi_, easy);
}

void CurlMulti::drop_waiters() noexcept {
  if (shut_down_) return;
  try {
    shutdown();
  } catch (...) {
    // The runtime is going: what could not be cancelled goes with it.
  }
}

void CurlMulti::shutdown() {
  shut_down_ = true;
  std::vector<std::shared_ptr<Transfer>> running;
  for (auto& [easy, transfer] : transfers_) running.push_back(transfer);
  for (auto& transfer : running) transfer->abort(cancelled_error("http client shut down"));
  timer_.cancel();
}

int CurlMulti::on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  static_cast<CurlMulti*>(self)->watch_socket(socket, what);
  return 0;
}

void CurlMulti::watch_connections_of(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlMulti::on_socket_options);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::on_close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

int CurlMulti::on_socket_options(void* self, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<CurlMulti*>(self)->connections_.insert(socket);
  return CURL_SOCKOPT_OK;
}

int CurlMulti::on_close_socket(void* self, curl_socket_t socket) {
  auto* multi = static_cast<CurlMulti*>(self);
  multi->connections_.erase(socket);
  // Before the descriptor is closed: a number the system hands out again must not find the
  // old registration.
  multi->forget_socket(socket);
  return ::close(socket);
}

void CurlMulti::forget_socket(curl_socket_t socket) {
  auto found = sockets_.find(socket);
  if (found == sockets_.end()) return;
  std::shared_ptr<SocketWatch> watch = std::move(found->second);
  sockets_.erase(found);
  watch->removed = true;
  watch->interest = CURL_POLL_NONE;
  watch->descriptor.release();  // deregisters and aborts the pending waits
}

void CurlMulti::watch_socket(curl_socket_t socket, int what) {
  auto found = sockets_.find(socket);
  if (what == CURL_POLL_REMOVE) {
    // A connection going back to the pool stays registered, its waits ignored while nobody
    // is interested; curl says when it closes it. Other sockets (a resolver's) go now.
    if (found != sockets_.end() && connections_.contains(socket)) {
      found->second->interest = CURL_POLL_NONE;
      return;
    }
    forget_socket(socket);
    return;
  }
  if (found == sockets_.end()) {
    found = sockets_.emplace(socket, std::make_shared<SocketWatch>(executor_, socket)).first;
  }
  found->second->interest = what;
  arm(found->second);
}

void CurlMulti::arm(const std::shared_ptr<SocketWatch>& watch) {
  arm_direction(watch, CURL_POLL_IN);
  arm_direction(watch, CURL_POLL_OUT);
}

void CurlMulti::arm_direction(const std::shared_ptr<SocketWatch>& watch, int direction) {
  const bool reading = direction == CURL_POLL_IN;
  bool& waiting = reading ? watch->reading : watch->writing;
  if (!(watch->interest & direction) || waiting) return;
  waiting = true;
  const auto wait_type = reading ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write;
  watch->descriptor.async_wait(wait_type, [weak = weak_from_this(), watch, direction,
                                           reading](boost::system::error_code ec) {
    (reading ? watch->reading : watch->writing) = false;
    auto self = weak.lock();
    if (ec || !self || watch->removed) return;
    // curl may have dropped this direction while the wait was pending.
    if (!(watch->interest & direction)) return;
    self->act(watch->socket, reading ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    if (!watch->removed) self->arm(watch);
  });
}

int CurlMulti::on_timer(CURLM*, long timeout_ms, void* self_ptr) {
  auto* self = static_cast<CurlMulti*>(self_ptr);
  if (timeout_ms < 0) {
    self->timer_.cancel();
    return 0;
  }
  // Never call back into curl from inside its own callback: a zero time-out runs once the add
  // that asked for it has returned, or else on the next turn of the loop (a timer would cost a
  // timerfd round trip each time); a longer one goes through the timer.
  if (timeout_ms == 0) {
    self->timer_.cancel();
    if (self->adding_) {
      self->start_due_ = true;
      return 0;
    }
    asio::defer(self->executor_, [weak = self->weak_from_this()] {
      if (auto strong = weak.lock()) strong->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  self->timer_.async_wait([weak = self->weak_from_this()](boost::system::error_code ec) {
    auto strong = weak.lock();
    if (ec || !strong) return;
    strong->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void CurlMulti::act(curl_socket_t socket, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, socket, events, &running);
  collect_finished();
}

void CurlMulti::collect_finished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    auto found = transfers_.find(easy);
    if (found == transfers_.end()) continue;
    std::shared_ptr<Transfer> transfer = found->second;
    remove(easy);
    transfer->finished(result);
  }
}

}  // namespace korvane::http_detail
