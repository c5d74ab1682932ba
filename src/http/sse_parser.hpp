#pragma once
// Incremental parser of a text/event-stream body. Bytes go in as they arrive, split anywhere;
// complete events come out. Field handling follows the EventSource rules, so a stream that a
// browser reads the same way reads the same way here.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct SseEvent {
  std::string event = "message";  // the "event" field, "message" when the event set none
  std::string data;               // the "data" lines joined with line feeds
  std::string id;                 // the stream's last event id when this event was dispatched
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

struct SseError {
  std::string message;
};

class SseParser {
 public:
  static constexpr std::size_t kDefaultMaxEventBytes = 16 * 1024 * 1024;

  // An event (or a single line) larger than max_event_bytes fails the stream instead of
  // growing without bound.
  explicit SseParser(std::size_t max_event_bytes = kDefaultMaxEventBytes);

  // Parses the next bytes and returns the events they complete. Once it has failed the parser
  // keeps failing.
  std::expected<std::vector<SseEvent>, SseError> feed(std::string_view bytes);

  // The stream ended: a partly received event is dropped, as EventSource does. The last event id
  // and the retry time are kept for a reconnection.
  void finish();

  // The id to send as Last-Event-ID on reconnection; an "id" field without data updates it too.
  const std::string& last_event_id() const { return last_event_id_; }
  // The server's latest valid "retry" field.
  std::optional<std::chrono::milliseconds> retry() const { return retry_; }

  // The room the parser holds for the event and the line it is reading. A stream may stay open
  // for its connection's life, so what a far larger line or event than usual needed goes once
  // that line or event is done (or dropped by finish).
  std::size_t capacity() const { return line_.capacity() + event_type_.capacity() + data_.capacity(); }

 private:
  void take_line(std::string_view line, std::vector<SseEvent>& out);
  // Once the line read so far shows it is a data line, its value goes straight to the event's
  // data, so a line of megabytes is not collected and then copied.
  void start_data_line_if_sure();
  // Whether the current line's value is being appended to the event's data.
  bool in_data_line() const { return data_field_bytes_ != 0; }
  // Where the bytes of the current line go.
  void collect(std::string_view bytes) { (in_data_line() ? data_ : line_).append(bytes); }
  // What the current event holds, its unfinished line whole.
  std::size_t held_bytes() const { return line_.size() + data_field_bytes_ + data_.size(); }
  void take_field(std::string_view field, std::string_view value);
  void dispatch(std::vector<SseEvent>& out);
  // Empties `text`, letting its room go when it is far larger than a line needs.
  static void clear_text(std::string& text);

  std::size_t max_event_bytes_;
  bool failed_ = false;
  bool at_stream_start_ = true;  // a byte order mark may still come
  bool skip_line_feed_ = false;  // the last chunk ended in CR; a following LF belongs to it
  std::string line_;
  std::string event_type_;
  std::string data_;
  bool has_data_ = false;
  // While the current line's value goes to data_: its "data:" and space, counted as if collected.
  std::size_t data_field_bytes_ = 0;
  std::string last_event_id_;
  std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace korvane
