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

 private:
  void take_line(std::string_view line, std::vector<SseEvent>& out);
  void take_field(std::string_view field, std::string_view value);
  void dispatch(std::vector<SseEvent>& out);

  std::size_t max_event_bytes_;
  bool failed_ = false;
  bool at_stream_start_ = true;  // a byte order mark may still come
  bool skip_line_feed_ = false;  // the last chunk ended in CR; a following LF belongs to it
  std::string line_;
  std::string event_type_;
  std::string data_;
  bool has_data_ = false;
  std::string last_event_id_;
  std::optional<std::chrono::milliseconds> retry_;
};

}  // namespace korvane
