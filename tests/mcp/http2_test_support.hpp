#pragma once
// A client of our h2c server that writes its frames by hand, for what curl cannot send: several
// streams on one connection, resets, header blocks that never end.
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "http_server/http2_server_connection.hpp"

namespace korvane::test {

namespace asio = boost::asio;

// Frames as they come off the wire: 24-bit length, type, flags, 31-bit stream.
struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
};

constexpr std::uint8_t kDataFrame = 0x0;
constexpr std::uint8_t kHeadersFrame = 0x1;
constexpr std::uint8_t kRstStreamFrame = 0x3;
constexpr std::uint8_t kSettingsFrame = 0x4;
constexpr std::uint8_t kPingFrame = 0x6;
constexpr std::uint8_t kGoawayFrame = 0x7;
constexpr std::uint8_t kContinuationFrame = 0x9;
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kAck = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint32_t kNoError = 0x0;
constexpr std::uint32_t kProtocolError = 0x1;
constexpr std::uint32_t kCancel = 0x8;
constexpr std::uint32_t kEnhanceYourCalm = 0xb;

inline std::string u32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
  return bytes;
}

inline std::uint32_t read_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
  return value;
}

inline std::string frame_bytes(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  std::string bytes = u32(static_cast<std::uint32_t>(payload.size())).substr(1);
  bytes += static_cast<char>(type);
  bytes += static_cast<char>(flags);
  bytes += u32(stream);
  bytes += payload;
  return bytes;
}

// A request head in HPACK without the dynamic table: :method and :scheme from the static
// table, :path and :authority as literals with an indexed name.
inline std::string request_head(std::string_view method, std::string_view path) {
  std::string block;
  block += method == "POST" ? '\x83' : '\x82';
  block += '\x86';
  block += '\x04';
  block += static_cast<char>(path.size());
  block += path;
  const std::string_view authority = "127.0.0.1";
  block += '\x01';
  block += static_cast<char>(authority.size());
  block += authority;
  return block;
}

// An HPACK integer whose first byte carries `flags` above a prefix of `prefix_bits`.
inline std::string hpack_integer(std::size_t value, int prefix_bits, std::uint8_t flags) {
  const std::size_t limit = (std::size_t{1} << prefix_bits) - 1;
  std::string bytes;
  if (value < limit) return std::string(1, static_cast<char>(flags | value));
  bytes += static_cast<char>(flags | limit);
  for (value -= limit; value >= 0x80; value >>= 7) bytes += static_cast<char>(0x80 | (value & 0x7f));
  bytes += static_cast<char>(value);
  return bytes;
}

// A header field as a literal with its name spelt out (no Huffman coding); `indexed` also puts it
// in the decoder's dynamic table, where the next field added is at index 62.
inline std::string literal_field(std::string_view name, std::string_view value, bool indexed) {
  std::string field(1, indexed ? '\x40' : '\x00');
  field += hpack_integer(name.size(), 7, 0) + std::string(name);
  field += hpack_integer(value.size(), 7, 0) + std::string(value);
  return field;
}

// A header block as HEADERS and as many CONTINUATION frames as the default frame size asks for;
// `flags` of the HEADERS frame besides END_HEADERS, which the last frame carries.
inline std::string header_frames(std::uint32_t stream, std::string_view block, std::uint8_t flags) {
  constexpr std::size_t kMaxFrame = 16384;
  std::string frames;
  std::uint8_t type = kHeadersFrame;
  do {
    const auto piece = block.substr(0, kMaxFrame);
    block.remove_prefix(piece.size());
    frames += frame_bytes(type, static_cast<std::uint8_t>(flags | (block.empty() ? kEndHeaders : 0)), stream, piece);
    type = kContinuationFrame;
    flags = 0;
  } while (!block.empty());
  return frames;
}

// A client driven frame by frame that keeps every frame the server sent.
class RawHttp2Client {
 public:
  explicit RawHttp2Client(int port) : socket_(io_) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    socket_.set_option(asio::ip::tcp::no_delay(true));  // each frame leaves at once, not after the last one's ACK
    const timeval guard{10, 0};  // a server that stays silent fails the read instead of hanging the run
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    send(std::string(kHttp2Preface) + frame_bytes(kSettingsFrame, 0, 0, ""));
  }

  // False once the server no longer takes bytes.
  bool send(std::string_view bytes) {
    boost::system::error_code error;
    asio::write(socket_, asio::buffer(bytes), error);
    return !error;
  }
  void close() { socket_.close(); }

  // The first frame from here on that matches; none when the connection ended or went silent.
  std::optional<Frame> read_until(const std::function<bool(const Frame&)>& wanted) {
    for (;;) {
      while (auto frame = take_frame()) {
        if (wanted(*frame)) return frame;
      }
      if (!read_more()) return std::nullopt;
    }
  }

  // True when the server ended the connection; with `reset_too`, also when it reset it (it
  // closed with bytes of ours unread), which a server that sends a client away may do.
  bool read_until_closed(bool reset_too = false) {
    while (read_more()) {
      while (take_frame()) {
      }
    }
    return last_error_ == asio::error::eof || (reset_too && last_error_ == asio::error::connection_reset);
  }

  // The error code of the server's GOAWAY, if one came.
  std::optional<std::uint32_t> goaway_error() const {
    for (const Frame& frame : seen_) {
      if (frame.type == kGoawayFrame && frame.payload.size() >= 8) return read_u32(frame.payload.substr(4));
    }
    return std::nullopt;
  }

  const std::vector<Frame>& seen() const { return seen_; }

 private:
  std::optional<Frame> take_frame() {
    if (buffer_.size() < 9) return std::nullopt;
    const std::uint32_t length = read_u32(std::string(1, '\0') + buffer_.substr(0, 3));
    if (buffer_.size() < 9 + length) return std::nullopt;
    Frame frame{static_cast<std::uint8_t>(buffer_[3]), static_cast<std::uint8_t>(buffer_[4]),
                read_u32(buffer_.substr(5, 4)) & 0x7fffffff, buffer_.substr(9, length)};
    buffer_.erase(0, 9 + length);
    seen_.push_back(frame);
    return frame;
  }

  // Plain recv: Asio's blocking read would wait out the receive guard instead of failing.
  bool read_more() {
    char bytes[16384];
    const ssize_t count = ::recv(socket_.native_handle(), bytes, sizeof bytes, 0);
    if (count > 0) {
      buffer_.append(bytes, static_cast<std::size_t>(count));
      return true;
    }
    last_error_ = count == 0 ? boost::system::error_code(asio::error::eof)
                             : boost::system::error_code(errno, boost::system::system_category());
    return false;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
  std::vector<Frame> seen_;
  boost::system::error_code last_error_;
};

inline bool is_ping_ack(const Frame& frame) { return frame.type == kPingFrame && (frame.flags & kAck); }

}  // namespace korvane::test
