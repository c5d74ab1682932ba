/*
 * Passes the window's events and errors on to telemetry and reads the end of the log back for it;
 * the two reports answer null whatever becomes of them.
 */
#include "commands/diagnostics_commands.hpp"

#include "telemetry/analytics.hpp"
#include "telemetry/crash_reports.hpp"
#include "telemetry/log_tail.hpp"

namespace korvane {

CommandResult track_event(const std::string& event, std::optional<std::uint32_t> count) {
  track_window_event(event, count);
  return answer_null();
}

CommandResult report_frontend_error(const std::string& message, const std::optional<std::string>& source,
                                    std::optional<std::uint32_t>) {
  std::optional<std::string_view> where;
  if (source) where = *source;
  capture_frontend_error(message, where);
  return answer_null();
}

CommandResult diagnostics_log_tail(const AppHandle& app) {
  auto dir = app.app_data_dir();
  // Without a data folder the answer is an empty text, not an error.
  return answer_text(dir ? read_log_tail(*dir / "logs") : std::string());
}

}  // namespace korvane
