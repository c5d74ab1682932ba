#pragma once
// Where telemetry goes. The shipped program uses the values built into it and reads no address
// from its environment; tests hand a loopback receiver's address to the clients instead.
#include <chrono>
#include <string>
#include <string_view>

namespace korvane {

struct AnalyticsSettings {
  std::string base_url;  // scheme and host, no path
  std::string api_key;   // the project's public key
  std::chrono::milliseconds timeout{10'000};
};

AnalyticsSettings built_in_analytics_settings();
// "https://<public key>@<ingest host>/<project id>".
std::string_view built_in_crash_report_dsn();

}  // namespace korvane
