/*
 * Turns one log event into a line of JSON and holds the thread's context that goes with it.
 * format_log_line adds members in the order they appear in the line, taking the time from
 * rfc3339_utc and each span from span_object. The span stack and the current event's fields live
 * in thread-local storage, so a line has to be formatted on the thread that logged the event.
 */
#include "telemetry/log_line.hpp"

#include <cstdio>

#include "records/json_text.hpp"

namespace korvane {
namespace {

OrderedJson span_object(const LogSpanRecord& span) {
  OrderedJson object = OrderedJson::object();
  object["name"] = span.name;
  if (span.fields.is_object()) {
    // A field called "name" replaces the span's own name, since both use the same key.
    for (const auto& [key, value] : span.fields.items()) object[key] = value;
  }
  return object;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "INFO";
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: one
  // microsecond before the epoch gives 1969-12-31T23:59:59.999999Z.
  const auto micros = floor<microseconds>(when);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06ldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<long>(clock.subseconds().count()));
  return text;
}

std::string format_log_line(const LogEventView& event) {
  OrderedJson line = OrderedJson::object();
  line["timestamp"] = rfc3339_utc(event.time);
  line["level"] = log_level_name(event.level);
  OrderedJson fields = OrderedJson::object();
  fields["message"] = event.message;
  if (event.fields != nullptr && event.fields->is_object()) {
    for (const auto& [key, value] : event.fields->items()) {
      // The logged text wins over a field of the same name.
      if (key != "message") fields[key] = value;
    }
  }
  line["fields"] = std::move(fields);
  line["target"] = event.target;
  if (event.spans != nullptr && !event.spans->empty()) {
    // The innermost span is written here and again as the last element of "spans".
    line["span"] = span_object(event.spans->back());
    OrderedJson spans = OrderedJson::array();
    for (const auto& span : *event.spans) spans.push_back(span_object(span));
    line["spans"] = std::move(spans);
  }
  std::string text = write_compact(line);
  text.push_back('\n');
  return text;
}

std::vector<LogSpanRecord>& thread_log_spans() {
  thread_local std::vector<LogSpanRecord> spans;
  return spans;
}

// Returns a reference to the pointer so that log_event can set and restore it; it is null for
// events logged straight through spdlog.
const OrderedJson*& thread_event_fields() {
  thread_local const OrderedJson* fields = nullptr;
  return fields;
}

}  // namespace korvane
