/*
 * Sets up a listening socket, an epoll instance and an eventfd, then hands all three to one thread
 * that runs the relay loop. The loop keeps a map holding each joined socket under its own number
 * with its partner as the value, so a readable socket leads straight to where its bytes go. Only
 * that thread touches the map, so it needs no lock. The destructor signals the eventfd, and the
 * thread closes the joined pairs before it is joined.
 */
#include "byte_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "support/node_process.hpp"

namespace korvane::bench {

namespace {

using korvane::testing::loopback_address;

void no_delay(int socket) {
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Repeats the send because one call may take only part of the bytes. MSG_NOSIGNAL turns a write to
// a closed connection into an error return instead of a SIGPIPE that would end the process.
bool write_all(int socket, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::send(socket, data, size, MSG_NOSIGNAL);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

ByteRelay::ByteRelay(int upstream_port) : upstream_port_(upstream_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port; getsockname then overwrites address with the one it
  // picked.
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 128) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  poller_ = ::epoll_create1(EPOLL_CLOEXEC);
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  if (poller_ < 0 || stop_ < 0) return;
  for (const int fd : {listener_, stop_}) {
    epoll_event event{EPOLLIN, {.fd = fd}};
    ::epoll_ctl(poller_, EPOLL_CTL_ADD, fd, &event);
  }
  // Set only after every step above has succeeded, so an early return leaves the port at 0 and no
  // thread to join.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

ByteRelay::~ByteRelay() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
  }
  // Closed only after the join, since the loop uses all three until it returns.
  for (const int fd : {listener_, poller_, stop_}) {
    if (fd >= 0) ::close(fd);
  }
}

void ByteRelay::run() {
  std::unordered_map<int, int> other_end;  // each socket to the one its bytes go to
  const auto drop = [&](int socket) {
    auto found = other_end.find(socket);
    if (found == other_end.end()) return;
    // Copied out first, because the erase invalidates the iterator.
    const int other = found->second;
    other_end.erase(found);
    other_end.erase(other);
    ::close(socket);  // closing also takes it out of the poller
    ::close(other);
  };
  std::vector<char> buffer(64 * 1024);
  epoll_event events[64];
  for (;;) {
    const int ready = ::epoll_wait(poller_, events, 64, -1);
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == stop_) {
        while (!other_end.empty()) drop(other_end.begin()->first);
        return;
      }
      if (fd == listener_) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback_address(upstream_port_);
        if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          ::close(client);
          if (upstream >= 0) ::close(upstream);
          continue;
        }
        other_end[client] = upstream;
        other_end[upstream] = client;
        for (const int socket : {client, upstream}) {
          no_delay(socket);
          epoll_event event{EPOLLIN, {.fd = socket}};
          ::epoll_ctl(poller_, EPOLL_CTL_ADD, socket, &event);
        }
        continue;
      }
      auto found = other_end.find(fd);
      // An earlier event of the same batch may have dropped this pair already.
      if (found == other_end.end()) continue;
      // One read takes at most 64 KiB; epoll is level-triggered here, so whatever remains is
      // reported again by the next wait. End of stream or an error on either socket ends both
      // directions.
      const ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (count <= 0 || !write_all(found->second, buffer.data(), static_cast<std::size_t>(count))) drop(fd);
    }
  }
}

}  // namespace korvane::bench
