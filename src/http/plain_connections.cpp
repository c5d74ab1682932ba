/*
 * Idle sockets are stacked per origin: give_back pushes with a time stamp and take pops the
 * newest, closing stale ones until a usable one turns up. Transfers are held weakly, so tracking
 * does not prolong their lives.
 */
#include "http/plain_connections.hpp"

#include <sys/socket.h>

#include <cerrno>

#include "http/curl_failure.hpp"
#include "http/plain_transfer.hpp"

namespace korvane::http_detail {
namespace {

// A kept connection is usable while the server has neither closed it nor sent anything unasked:
// one look at the socket without waiting, as curl looks before it reuses one.
bool still_open(PlainConnections::Socket& socket) {
  char byte = 0;
  const ssize_t peeked = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Only "would block" means open and quiet. A result of 0 is the server's close, and a waiting
  // byte would be mistaken for the next answer.
  return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

std::unique_ptr<PlainConnections::Socket> PlainConnections::take(const std::string& origin) {
  auto found = idle_.find(origin);
  if (found == idle_.end()) return nullptr;
  auto& sockets = found->second;
  const auto now = std::chrono::steady_clock::now();
  while (!sockets.empty()) {
    Idle idle = std::move(sockets.back());
    sockets.pop_back();
    // The clock check comes first to spare the system call for a socket idle under two seconds.
    if (now - idle.since < kTrustedIdle || still_open(*idle.socket)) return std::move(idle.socket);
    boost::system::error_code ignored;
    idle.socket->close(ignored);
  }
  return nullptr;
}

void PlainConnections::give_back(const std::string& origin, std::unique_ptr<Socket> socket) {
  auto& sockets = idle_[origin];
  // The seventeenth idle socket for an origin is closed, not swapped for an older one.
  if (shut_down_ || sockets.size() >= kIdlePerOrigin) {
    boost::system::error_code ignored;
    socket->close(ignored);
    return;
  }
  sockets.push_back(Idle{std::move(socket), std::chrono::steady_clock::now()});
}

void PlainConnections::track(const std::shared_ptr<PlainTransfer>& transfer) {
  // Dropping ended transfers on each call keeps the list from growing with every request.
  std::erase_if(in_flight_, [](const std::weak_ptr<PlainTransfer>& weak) { return weak.expired(); });
  in_flight_.push_back(transfer);
}

void PlainConnections::shutdown() {
  shut_down_ = true;
  for (auto& [origin, sockets] : idle_) {
    for (auto& idle : sockets) {
      boost::system::error_code ignored;
      idle.socket->close(ignored);
    }
  }
  idle_.clear();
  // Looping over a local list keeps the iteration valid even if an abort leads back to track.
  auto in_flight = std::move(in_flight_);
  for (auto& weak : in_flight) {
    if (auto transfer = weak.lock()) transfer->abort(cancelled_error("http client shut down"));
  }
}

}  // namespace korvane::http_detail
