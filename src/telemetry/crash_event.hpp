#pragma once
// One crash report as it is built, scrubbed and written for the crash-report service.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json_types.hpp"

namespace korvane {

struct CrashFrame {
  std::string instruction_addr;  // "0x…"
};

struct CrashException {
  std::string type;
  std::optional<std::string> value;
  std::vector<CrashFrame> frames;  // outermost call first
};

struct CrashBreadcrumb {
  double timestamp = 0;  // Unix seconds
  std::string category;
  std::string level;
  std::optional<std::string> message;
  Json data = Json::object();
};

struct CrashLogEntry {
  std::string message;
  std::vector<Json> params;
};

struct CrashEvent {
  std::string event_id;   // 32 lower-case hex digits
  std::string timestamp;  // RFC 3339, UTC
  std::string level;      // "fatal" for crashes, "error" for reported errors
  std::string release;
  std::optional<std::string> message;
  std::optional<CrashLogEntry> logentry;
  std::vector<CrashException> exceptions;
  std::vector<CrashBreadcrumb> breadcrumbs;
  // What identifies the user or the machine; the scrubber removes all of it.
  std::optional<Json> user;
  std::optional<Json> request;
  std::optional<std::string> server_name;
  std::map<std::string, Json> extra;
  std::map<std::string, Json> contexts;  // by name: "os", "device", …
};

// The hook every event passes before it may leave: none while crash reports are off, else the
// event with its texts redacted, its log-entry parameters, extra data, user, request, server
// name and "device" context removed. Module names and stack frames stay.
std::optional<CrashEvent> scrub_crash_event(CrashEvent event);

// The event's JSON for the service; members without a value are left out.
Json crash_event_json(const CrashEvent& event);

// "mcp-korvane@" and the product version.
std::string crash_release_name();

}  // namespace korvane
