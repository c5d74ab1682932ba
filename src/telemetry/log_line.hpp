#pragma once
// The JSON line of one log event, and the per-thread context (spans, fields) it is built from.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_types.hpp"
#include "telemetry/logging.hpp"

namespace korvane {

struct LogSpanRecord {
  std::string name;
  OrderedJson fields;
};

struct LogEventView {
  std::chrono::system_clock::time_point time;
  LogLevel level;
  std::string_view target;
  std::string_view message;
  const OrderedJson* fields = nullptr;                   // the event's own, after "message"
  const std::vector<LogSpanRecord>* spans = nullptr;     // outermost first
};

// `timestamp`, `level`, `fields`, `target`, then `span` and `spans` when inside spans; one
// line feed at the end. Invalid UTF-8 in any text becomes U+FFFD rather than losing the line.
std::string format_log_line(const LogEventView& event);

// RFC 3339 in UTC with microseconds: 2025-03-14T10:11:12.123456Z.
std::string rfc3339_utc(std::chrono::system_clock::time_point when);
std::string_view log_level_name(LogLevel level);

// This thread's entered spans, and the fields of the event being logged right now.
std::vector<LogSpanRecord>& thread_log_spans();
const OrderedJson*& thread_event_fields();

}  // namespace korvane
