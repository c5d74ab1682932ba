/*
 * Lets one process listen on a socket derived from a folder and another ask it to present itself.
 * Both sides compute the same address from the folder, check the peer's user id, and exchange one
 * line each way: the asker sends the request, the listener runs its callback and then answers.
 * Requests are handled one after another on a single thread, which sleeps in poll on the listener
 * and on a pipe. The destructor writes to that pipe to end the thread before any descriptor is
 * closed.
 */
#include "platform/instance_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/os_error.hpp"
#include "platform/signal_stack.hpp"

namespace korvane {

namespace {

constexpr std::string_view kPresentRequest = "present\n";
constexpr std::string_view kPresentedAnswer = "presented\n";
// A request is one short line; an asker that sends nothing holds up the next one no longer.
constexpr std::size_t kLongestLine = 64;
constexpr int kRequestReadMs = 2000;

// FNV-1a, 64 bits wide. Two separate processes must get the same number for the same path, which
// std::hash does not promise.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

struct ChannelAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

ChannelAddress channel_address(const std::filesystem::path& folder) {
  const std::string name = instance_channel_name(folder);
  ChannelAddress result;
  result.address.sun_family = AF_UNIX;
  // sun_path[0] stays zero: the abstract namespace. The name is far shorter than sun_path.
  std::memcpy(result.address.sun_path + 1, name.data(), name.size());
  // An abstract name is delimited by this length, not by a terminator, so passing the size of the
  // whole struct would make the padding zeros part of the name. For user 1000 the name has 38
  // bytes, giving 2 + 1 + 38 = 41.
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return result;
}

// Abstract sockets have no file permissions, so the kernel's record of the peer is what keeps
// other users out. If it cannot be read, the peer counts as foreign.
bool peer_is_this_user(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::geteuid();
}

bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone away into an EPIPE error; otherwise SIGPIPE would by
    // default end the process.
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

enum class LineRead { Line, Closed, TimedOut, Failed };

// One line ending in '\n' (kept out of `line`), waiting at most until `deadline`.
LineRead read_line(int socket, std::chrono::steady_clock::time_point deadline, std::string& line) {
  std::string received;
  for (;;) {
    // Recomputed on every pass, so neither signals nor a peer that trickles single bytes can
    // stretch the wait past the deadline. A remainder under one millisecond rounds down to 0 and
    // counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return LineRead::TimedOut;
    pollfd ready{socket, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return LineRead::Failed;
    if (polled == 0) return LineRead::TimedOut;
    char buffer[kLongestLine];
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LineRead::Failed;
    if (got == 0) return LineRead::Closed;
    received.append(buffer, static_cast<std::size_t>(got));
    if (auto end = received.find('\n'); end != std::string::npos) {
      line = received.substr(0, end);
      return LineRead::Line;
    }
    // Checked only after the search for a newline. A first chunk of 64 bytes without one is still
    // accepted; one more byte without a newline makes 65 and fails, so a peer cannot make the
    // buffer grow without bound.
    if (received.size() > kLongestLine) return LineRead::Failed;
  }
}

}  // namespace

std::string instance_channel_name(const std::filesystem::path& folder) {
  std::error_code ignored;
  auto canonical = std::filesystem::weakly_canonical(folder, ignored);
  // When the path cannot be resolved, the name comes from its cleaned-up spelling. Different
  // spellings through symbolic links then give different names.
  if (ignored) canonical = folder.lexically_normal();
  // The longest result fits: 17 characters of prefix, up to 10 digits of user id, a dash and 16
  // hex digits make 44, plus the terminator.
  char name[64];
  std::snprintf(name, sizeof name, "korvane-instance-%u-%016llx", static_cast<unsigned>(::geteuid()),
                static_cast<unsigned long long>(fnv1a(canonical.string())));
  return name;
}

std::expected<std::unique_ptr<InstanceChannel>, std::error_code> InstanceChannel::open(
    const std::filesystem::path& folder) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::unexpected(last_os_error());
  const auto where = channel_address(folder);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&where.address), where.length) != 0 ||
      ::listen(listener, 16) != 0) {
    const auto error = last_os_error();
    ::close(listener);
    return std::unexpected(error);
  }
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    const auto error = last_os_error();
    ::close(listener);
    return std::unexpected(error);
  }
  return std::unique_ptr<InstanceChannel>(new InstanceChannel(listener, stop[0], stop[1]));
}

InstanceChannel::InstanceChannel(int listener, int stop_read, int stop_write)
    : listener_(listener), stop_read_(stop_read), stop_write_(stop_write) {}

InstanceChannel::~InstanceChannel() {
  // Joinable only once serve has started the thread. The join comes before the closes, since a
  // descriptor number closed while the thread still polls it could be reused for something else.
  // The destructor must not run inside the callback, because the thread would then join itself.
  if (thread_.joinable()) {
    const char stop = 1;
    while (::write(stop_write_, &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  ::close(listener_);
  ::close(stop_read_);
  ::close(stop_write_);
}

void InstanceChannel::serve(std::function<void()> on_present) {
  // Stored before the thread starts and not changed afterwards, so the thread reads it without a
  // lock.
  on_present_ = std::move(on_present);
  thread_ = start_thread([this] { serve_requests(); });
}

void InstanceChannel::serve_requests() {
  for (;;) {
    pollfd ready[2] = {{listener_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop is looked at before the listener, so pending requests do not delay shutdown. The
    // byte is left in the pipe, which keeps it readable for whichever poll sees it first.
    if (ready[1].revents != 0) return;
    if ((ready[0].revents & POLLIN) == 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // Out of descriptors, say: the request stays queued; wait a little (or for the stop) rather
      // than spin on a listener that stays readable.
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
        pollfd stop{stop_read_, POLLIN, 0};
        if (::poll(&stop, 1, 100) > 0) return;
      }
      continue;
    }
    answer(connection);
    ::close(connection);
  }
}

// A connection that fails a check gets no reply; the caller closes it and the asker sees the end
// of the stream.
void InstanceChannel::answer(int connection) {
  if (!peer_is_this_user(connection)) return;
  std::string request;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestReadMs);
  if (read_line(connection, deadline, request) != LineRead::Line) return;
  if (request + "\n" != kPresentRequest) return;
  // Runs before the answer goes out, so the asker hears back only after the callback has returned.
  // A slow callback also holds up the next request.
  if (on_present_) on_present_();
  (void)send_all(connection, kPresentedAnswer);
}

std::expected<void, std::string> ask_to_present(const std::filesystem::path& folder,
                                                std::chrono::milliseconds limit) {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return std::unexpected("cannot open a socket: " + os_error_text(last_os_error()));
  // Closes the socket on every return below; the error texts are built from errno before that
  // happens.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{socket};
  const auto where = channel_address(folder);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&where.address), where.length) != 0) return std::unexpected("it does not listen for requests: " + os_error_text(last_os_error()));
  if (!peer_is_this_user(socket)) return std::unexpected(std::string("the process listening belongs to another user"));
  if (!send_all(socket, kPresentRequest))
    return std::unexpected("cannot send the request: " + os_error_text(last_os_error()));
  std::string answer;
  switch (read_line(socket, std::chrono::steady_clock::now() + limit, answer)) {
    case LineRead::Line:
      if (answer + "\n" == kPresentedAnswer) return {};
      return std::unexpected("it answered \"" + answer + "\"");
    case LineRead::TimedOut:
      return std::unexpected("it did not answer within " + std::to_string(limit.count()) + " ms");
    case LineRead::Closed:
    case LineRead::Failed:
      break;
  }
  return std::unexpected(std::string("it closed the connection without answering"));
}

}  // namespace korvane
