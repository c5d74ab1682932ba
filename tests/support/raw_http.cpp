#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace korvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Offset just past the blank line, so the head includes it and the body starts there; `npos` while
// the head is incomplete.
std::size_t header_end(std::string_view text) {
  const std::size_t end = text.find("\r\n\r\n");
  return end == std::string_view::npos ? end : end + 4;
}

std::optional<std::size_t> content_length(std::string_view head) {
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading line break ties the match to the start of a header line, so `X-Content-Length:`
  // does not match. It counts in the 17 characters skipped below.
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

bool is_chunked(std::string_view head) {
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("transfer-encoding: chunked") != std::string::npos;
}

// The length of a complete chunked body starting at `from`, none while it is incomplete.
std::optional<std::size_t> chunked_length(std::string_view text, std::size_t from) {
  std::size_t at = from;
  for (;;) {
    const std::size_t line_end = text.find("\r\n", at);
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::size_t size = std::strtoull(std::string(text.substr(at, line_end - at)).c_str(), nullptr, 16);
    // Skips the size line's break, the data and the data's own break. For
    // `5\r\nhello\r\n0\r\n\r\n` from 0, `at` goes to 1+2+5+2 = 10, then to 11+2+0+2 = 15, the
    // whole length.
    at = line_end + 2 + size + 2;
    if (at > text.size()) return std::nullopt;
    if (size == 0) return at - from;
  }
}

}  // namespace

RawHttpConnection::RawHttpConnection(int port, int receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Before connecting: the window the connection offers is fixed from it then.
  if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    // -1 marks a connection that never came up: the destructor skips it, and sends and reads on it
    // fail.
    fd_ = -1;
    return;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawHttpConnection::~RawHttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawHttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing to
    // a closed peer would raise SIGPIPE and end the test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// One wait and one read, appended to `buffer_`. False covers timeout, close and error alike.
bool RawHttpConnection::read_more(std::chrono::milliseconds limit) {
  pollfd waiting{fd_, POLLIN, 0};
  const int ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
  if (ready <= 0) return false;
  char bytes[16 * 1024];
  const ssize_t count = ::recv(fd_, bytes, sizeof bytes, 0);
  if (count <= 0) return false;
  buffer_.append(bytes, static_cast<std::size_t>(count));
  return true;
}

std::optional<std::string> RawHttpConnection::read_response(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const std::size_t head_size = header_end(buffer_);
    if (head_size != std::string::npos) {
      const std::string_view head(buffer_.data(), head_size);
      std::optional<std::size_t> body_size;
      if (is_chunked(head)) {
        body_size = chunked_length(buffer_, head_size);
      } else {
        // Without a length the body counts as empty, so a body ended only by closing stays in
        // `buffer_`; `read_to_close` returns such a response whole.
        body_size = content_length(head).value_or(0);
        if (head_size + *body_size > buffer_.size()) body_size.reset();
      }
      if (body_size) {
        std::string response = buffer_.substr(0, head_size + *body_size);
        buffer_.erase(0, head_size + *body_size);
        return response;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !read_more(left)) return std::nullopt;
  }
}

// Looks without consuming: the text stays in `buffer_` for a later `read_response`.
bool RawHttpConnection::received(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (buffer_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !read_more(left)) return false;
  }
  return true;
}

bool RawHttpConnection::closed_within(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return false;
    // Bytes arriving before the close are dropped, not added to `buffer_`. A reset counts as
    // closed too.
    char bytes[4096];
    const ssize_t count = ::recv(fd_, bytes, sizeof bytes, 0);
    if (count <= 0) return true;
  }
}

std::optional<std::string> RawHttpConnection::read_to_close(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char bytes[16 * 1024];
    const ssize_t count = ::recv(fd_, bytes, sizeof bytes, 0);
    if (count < 0 && errno == EINTR) continue;
    // Hands over everything, including what earlier calls left buffered, and empties `buffer_`.
    if (count <= 0) return std::exchange(buffer_, {});
    buffer_.append(bytes, static_cast<std::size_t>(count));
  }
}

int response_status(std::string_view response) {
  if (!response.starts_with("HTTP/1.") || response.size() < 12) return 0;
  // In `HTTP/1.1 200 OK` the code is the three characters from offset 9; 0 stands for no status
  // line.
  return std::atoi(std::string(response.substr(9, 3)).c_str());
}

std::string response_body(std::string_view response) {
  const std::size_t head_size = header_end(response);
  if (head_size == std::string_view::npos) return {};
  if (!is_chunked(response.substr(0, head_size))) return std::string(response.substr(head_size));
  std::string body;
  std::size_t at = head_size;
  for (;;) {
    const std::size_t line_end = response.find("\r\n", at);
    // A chunked body cut short yields the chunks decoded so far.
    if (line_end == std::string_view::npos) return body;
    const std::size_t size = std::strtoull(std::string(response.substr(at, line_end - at)).c_str(), nullptr, 16);
    if (size == 0) return body;
    body += response.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
}

}  // namespace korvane::testing
