/*
 * Filters events by name and sends those that pass as JSON over HTTP. A window event first gets
 * its properties, then goes through `capture_event` to the client the process shares, which builds
 * the body and hands it to its sender. The switch, the name and the installation id are checked
 * before the shared client is fetched and again inside it, since a client can also be called
 * directly.
 */
#include "telemetry/analytics.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "records/json_text.hpp"
#include "records/product.hpp"
#include "telemetry/switches.hpp"

namespace korvane {
namespace {

constexpr std::array<std::string_view, 4> kAllowedEvents = {"tool_run", "proxy_started", "brief_exported",
                                                            "server_connected"};

std::mutex client_mutex;
std::shared_ptr<const AnalyticsClient> installed_analytics_client;

// The lock is held while the client is built, so two first callers cannot build two. The returned
// pointer keeps the client alive for its caller even if another is installed meanwhile.
std::shared_ptr<const AnalyticsClient> process_client() {
  std::lock_guard lock(client_mutex);
  if (!installed_analytics_client) {
    installed_analytics_client = std::make_shared<AnalyticsClient>(built_in_analytics_settings(), make_background_http_sender());
  }
  return installed_analytics_client;
}

}  // namespace

bool is_allowed_event(std::string_view event) { return std::ranges::find(kAllowedEvents, event) != kAllowedEvents.end(); }

Json build_capture_body(std::string_view api_key, std::string_view distinct_id, std::string_view event,
                        const Json& properties) {
  Json props = properties.is_object() ? properties : Json::object();
  // Set after the copy, so a caller's own "$lib" is overwritten.
  props["$lib"] = "mcp-korvane";
  props["$lib_version"] = std::string(kProductVersion);
  Json body = Json::object();
  body["api_key"] = api_key;
  body["distinct_id"] = distinct_id;
  body["event"] = event;
  body["properties"] = std::move(props);
  return body;
}

AnalyticsClient::AnalyticsClient(AnalyticsSettings settings, std::shared_ptr<HttpPostSender> sender)
    : settings_(std::move(settings)), sender_(std::move(sender)) {}

void AnalyticsClient::capture(std::string_view event, const Json& properties) const {
  if (!analytics_enabled.load(std::memory_order_relaxed) || !is_allowed_event(event)) return;
  // Read once and kept, so the id that was tested is the id that is sent.
  const auto id = distinct_id();
  if (!id) return;
  send_capture(build_capture_body(settings_.api_key, *id, event, properties));
}

void AnalyticsClient::send_capture(const Json& body) const {
  // The body is compact, and bytes that are not valid UTF-8 become replacement characters; the
  // default handler would throw instead.
  sender_->post({.url = settings_.base_url + "/capture/",
                 .body = body.dump(-1, ' ', false, Json::error_handler_t::replace),
                 .headers = {{"Content-Type", "application/json"}},
                 .timeout = settings_.timeout});
}

void capture_event(std::string_view event, const Json& properties) {
  // Checked before the client exists so a process with analytics off never builds one.
  if (!analytics_enabled.load(std::memory_order_relaxed) || !is_allowed_event(event) || !distinct_id()) return;
  process_client()->capture(event, properties);
}

void install_analytics_client(std::shared_ptr<const AnalyticsClient> client) {
  std::lock_guard lock(client_mutex);
  // Installing null makes the next capture build the built-in client again.
  installed_analytics_client = std::move(client);
}

Json window_event_properties(std::string_view event, std::optional<std::uint32_t> count) {
  // Tests whether a count is present, not its value: 0 gives {"item_count":0}, and no count gives
  // {}.
  if (event == "brief_exported" && count) return Json{{"item_count", *count}};
  return Json::object();
}

void track_window_event(std::string_view event, std::optional<std::uint32_t> count) {
  if (!is_allowed_event(event)) return;
  capture_event(event, window_event_properties(event, count));
}

}  // namespace korvane
