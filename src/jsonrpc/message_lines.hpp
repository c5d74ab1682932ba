#pragma once
// The line framing of the child-process transport: one compact JSON message per line, with
// bounds so that a hostile server cannot exhaust our memory or stack.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_depth.hpp"
#include "records/json_types.hpp"

namespace korvane {

struct MessageLineLimits {
  std::size_t max_line_bytes = 64u << 20;
  std::size_t max_depth = kMaxMessageDepth;
};

// Why a server's JSON text could not be read.
struct ServerJsonError {
  enum class Kind { TooDeep, NotJson, OutOfRange } kind;
  std::string detail;  // the reader's own text, without its prefix and without any echo of the input
};

// Reads a JSON text a server sent. Every failure of the reader comes back as a value, never as
// an exception, and its text never repeats what the server wrote. Half a surrogate pair in an
// escape (a text cut inside an emoji) reads as U+FFFD.
std::expected<Json, ServerJsonError> parse_server_json(std::string_view text, std::size_t max_depth = kMaxMessageDepth);

// One line (without its line break) as a message; the error text names what was wrong and never
// repeats the line.
std::expected<Json, std::string> parse_message_line(std::string_view line, const MessageLineLimits& limits);

// "the server sent a line longer than {max_line_bytes} bytes"
std::string line_too_long_text(std::size_t max_line_bytes);

// A line that cannot be read may still be an answer whose id can be found: then this is the error
// answer that fails the request it answers, -32700 "the server's answer cannot be read: {reason}".
// None for a request, a notification, or a line without a string or integer id.
std::optional<Json> unreadable_answer(std::string_view line, std::string_view reason);

// Collects bytes and cuts them into lines; a line that grows past the limit is an error at
// once, before its end arrives. Bytes can be read straight into the buffer (prepare, then
// commit), so a large message is not copied on its way to the parser.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}
  void append(std::string_view bytes);
  // Room for up to `size` bytes at the end; commit says how many were written there.
  char* prepare(std::size_t size);
  void commit(std::size_t written);
  // The next complete line, a trailing carriage return removed; no value when none is complete.
  // The line lies in the buffer: it is valid until the next call of any member.
  std::expected<std::optional<std::string_view>, std::string> next_line();
  // The room the buffer holds now.
  std::size_t capacity() const { return buffer_.capacity(); }
  // The room kept between lines: a few reads' worth. Once a line that needed more has been handed
  // out, the buffer shrinks to what it still holds, so a connection does not keep the memory of
  // its largest line for as long as it lives.
  static constexpr std::size_t kKeptRoom = 1 << 20;

 private:
  // Drops the lines already handed out, before the buffer changes.
  void drop_consumed();

  std::size_t max_line_bytes_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;
  std::size_t prepared_from_ = 0;
};

}  // namespace korvane
