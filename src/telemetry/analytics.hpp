#pragma once
// Product analytics: four event names, sent only while the user allows it, with nothing about
// the user or their servers beyond the anonymous installation id.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "records/json_types.hpp"
#include "telemetry/http_post.hpp"
#include "telemetry/service_settings.hpp"

namespace korvane {

// "tool_run", "proxy_started", "brief_exported", "server_connected", exactly.
bool is_allowed_event(std::string_view event);

// {"api_key","distinct_id","event","properties"} in that order; properties are the caller's
// object (anything else counts as empty) with "$lib" and "$lib_version" set.
Json build_capture_body(std::string_view api_key, std::string_view distinct_id, std::string_view event,
                        const Json& properties);

class AnalyticsClient {
 public:
  AnalyticsClient(AnalyticsSettings settings, std::shared_ptr<HttpPostSender> sender);

  // Sends nothing while analytics are off, for a name outside the four, or before the
  // installation id is set; otherwise starts a background send and returns at once.
  void capture(std::string_view event, const Json& properties) const;
  // Delivers one body to "<base>/capture/"; the outcome is dropped.
  void send_capture(const Json& body) const;

 private:
  AnalyticsSettings settings_;
  std::shared_ptr<HttpPostSender> sender_;
};

// The process's capture, on the built-in service (made on first use) or the installed client.
void capture_event(std::string_view event, const Json& properties);
void install_analytics_client(std::shared_ptr<const AnalyticsClient> client);

// The window's own events: only allowed names; "brief_exported" with a count carries it as
// "item_count", every other event an empty object.
Json window_event_properties(std::string_view event, std::optional<std::uint32_t> count);
void track_window_event(std::string_view event, std::optional<std::uint32_t> count);

}  // namespace korvane
