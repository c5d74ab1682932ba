/*
 * Prepares a crash event for sending in two steps. Scrubbing takes the event by value and returns
 * it cleaned, or nothing; the JSON step then writes whatever the event still holds. That second
 * step redacts nothing and reads no switch, so scrubbing has to come first.
 */
#include "telemetry/crash_event.hpp"

#include "records/product.hpp"
#include "telemetry/redactor.hpp"
#include "telemetry/switches.hpp"

namespace korvane {

std::string crash_release_name() { return "mcp-korvane@" + std::string(kProductVersion); }

std::optional<CrashEvent> scrub_crash_event(CrashEvent event) {
  if (!crash_reports_enabled.load(std::memory_order_relaxed)) return std::nullopt;
  if (event.message) event.message = redact_text(*event.message);
  if (event.logentry) {
    event.logentry->message = redact_text(event.logentry->message);
    // Parameters can be any JSON value, not just text, so they are dropped whole instead of being
    // redacted.
    event.logentry->params.clear();
  }
  for (auto& exception : event.exceptions) {
    exception.type = redact_text(exception.type);
    if (exception.value) exception.value = redact_text(*exception.value);
  }
  for (auto& breadcrumb : event.breadcrumbs) {
    if (breadcrumb.message) breadcrumb.message = redact_text(*breadcrumb.message);
  }
  event.extra.clear();
  event.user.reset();
  event.server_name.reset();
  event.request.reset();
  // Does nothing when there is no such context; the others, such as "os", stay.
  event.contexts.erase("device");
  return event;
}

Json crash_event_json(const CrashEvent& event) {
  Json json = Json::object();
  json["event_id"] = event.event_id;
  json["timestamp"] = event.timestamp;
  json["platform"] = "native";
  json["level"] = event.level;
  json["release"] = event.release;
  if (event.message) json["message"] = *event.message;
  if (event.logentry) {
    // Scrubbing empties the parameters, but the member is still written, as [].
    json["logentry"] = {{"message", event.logentry->message}, {"params", event.logentry->params}};
  }
  if (!event.exceptions.empty()) {
    Json values = Json::array();
    for (const auto& exception : event.exceptions) {
      // The double braces matter: they make an object with one member, while a single pair would
      // become an array of two strings.
      Json item = {{"type", exception.type}};
      if (exception.value) item["value"] = *exception.value;
      // Without frames the "stacktrace" member is absent rather than empty.
      if (!exception.frames.empty()) {
        Json frames = Json::array();
        for (const auto& frame : exception.frames) frames.push_back({{"instruction_addr", frame.instruction_addr}});
        item["stacktrace"] = {{"frames", std::move(frames)}};
      }
      values.push_back(std::move(item));
    }
    json["exception"] = {{"values", std::move(values)}};
  }
  if (!event.breadcrumbs.empty()) {
    Json values = Json::array();
    for (const auto& breadcrumb : event.breadcrumbs) {
      // These four members are written even when empty, with `data` as {} by default; only the
      // message is optional.
      Json item = {{"timestamp", breadcrumb.timestamp}, {"category", breadcrumb.category},
                   {"level", breadcrumb.level}, {"data", breadcrumb.data}};
      if (breadcrumb.message) item["message"] = *breadcrumb.message;
      values.push_back(std::move(item));
    }
    json["breadcrumbs"] = {{"values", std::move(values)}};
  }
  // After scrubbing, user, request, server name and extra are all unset, so of these last members
  // only "contexts" can still appear.
  if (event.user) json["user"] = *event.user;
  if (event.request) json["request"] = *event.request;
  if (event.server_name) json["server_name"] = *event.server_name;
  if (!event.extra.empty()) json["extra"] = event.extra;
  if (!event.contexts.empty()) json["contexts"] = event.contexts;
  return json;
}

}  // namespace korvane
