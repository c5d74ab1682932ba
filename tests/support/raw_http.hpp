#pragma once
// A plain TCP client for the HTTP tests that must send what no HTTP library will: a head without
// its body, a header value with a trailing blank, a request trickled byte by byte.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::testing {

class RawHttpConnection {
 public:
  // Connects to 127.0.0.1:`port`; connected() tells whether it worked. A `receive_buffer` other
  // than 0 sets the socket's receive buffer (SO_RCVBUF) first, for a client that reads slowly.
  explicit RawHttpConnection(int port, int receive_buffer = 0);
  ~RawHttpConnection();
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the peer refuses more bytes (it closed the connection).
  bool send(std::string_view bytes);
  // One response: its head and, by Content-Length or chunks, its body; none when the
  // connection closed first or nothing complete came within `limit`.
  std::optional<std::string> read_response(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True once `text` has arrived (it stays to be read), within `limit`.
  bool received(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True when the peer closes the connection within `limit` (what it sent before is dropped).
  bool closed_within(std::chrono::milliseconds limit);
  // Everything not yet read up to the peer's close; none when it does not close within `limit`.
  std::optional<std::string> read_to_close(std::chrono::milliseconds limit);
  // What has arrived and was not read yet (what received() waited for, say).
  const std::string& unread() const { return buffer_; }

 private:
  // Waits up to `limit` for more bytes; false on close, error or time-out.
  bool read_more(std::chrono::milliseconds limit);
  int fd_ = -1;
  std::string buffer_;
};

// The status code of a response text ("HTTP/1.1 401 ..." gives 401), 0 when there is none.
int response_status(std::string_view response);
// The body of a response text (after the blank line; chunked bodies joined).
std::string response_body(std::string_view response);

}  // namespace korvane::testing
