/*
 * Holds three build-supplied telemetry values as constants, checks their shape while compiling,
 * and hands them out through two accessors. The checking functions are used only by the
 * static_asserts, so a malformed value ends the build and nothing is validated at run time.
 */
#include "telemetry/service_settings.hpp"

// The build supplies the real values (cmake -DKORVANE_ANALYTICS_HOST=... and friends).
#ifndef KORVANE_ANALYTICS_HOST
#error "KORVANE_ANALYTICS_HOST must be defined by the build"
#endif
#ifndef KORVANE_ANALYTICS_KEY
#error "KORVANE_ANALYTICS_KEY must be defined by the build"
#endif
#ifndef KORVANE_CRASH_REPORT_DSN
#error "KORVANE_CRASH_REPORT_DSN must be defined by the build"
#endif

namespace korvane {
namespace {

constexpr std::string_view kAnalyticsHost = KORVANE_ANALYTICS_HOST;
constexpr std::string_view kAnalyticsKey = KORVANE_ANALYTICS_KEY;
constexpr std::string_view kCrashReportDsn = KORVANE_CRASH_REPORT_DSN;

// Lower case only: an A to F in the DSN's key makes the check fail.
constexpr bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A DSN the crash client could not parse must stop the build, not surface at run time.
constexpr bool well_formed_dsn(std::string_view dsn) {
  constexpr std::string_view scheme = "https://";
  if (!dsn.starts_with(scheme)) return false;
  dsn.remove_prefix(scheme.size());
  const auto at = dsn.find('@');
  // A missing '@' gives npos, which also differs from 32, so one test covers both the absence and
  // a wrong key length.
  if (at != 32) return false;
  for (char c : dsn.substr(0, at)) {
    if (!is_hex(c)) return false;
  }
  dsn.remove_prefix(at + 1);
  const auto slash = dsn.find('/');
  // Refuses an empty host, a missing slash and an empty project id. What is left here looks like
  // "host/42": slash is 4 and "42" must be digits.
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == dsn.size()) return false;
  for (char c : dsn.substr(slash + 1)) {
    if (!is_digit(c)) return false;
  }
  return true;
}

constexpr bool well_formed_analytics_key(std::string_view key) {
  // The prefix takes 4 of the 48 characters, leaving 44 letters or digits.
  if (key.size() != 48 || !key.starts_with("phc_")) return false;
  for (char c : key.substr(4)) {
    if (!is_alnum(c)) return false;
  }
  return true;
}

static_assert(well_formed_dsn(kCrashReportDsn), "KORVANE_CRASH_REPORT_DSN is not a usable DSN");
static_assert(well_formed_analytics_key(kAnalyticsKey), "KORVANE_ANALYTICS_KEY is not a project key");
static_assert(kAnalyticsHost.starts_with("https://") && kAnalyticsHost.find('/', 8) == std::string_view::npos,
              "KORVANE_ANALYTICS_HOST must be an https address without a path");

}  // namespace

AnalyticsSettings built_in_analytics_settings() {
  return {std::string(kAnalyticsHost), std::string(kAnalyticsKey)};
}

std::string_view built_in_crash_report_dsn() { return kCrashReportDsn; }

}  // namespace korvane
