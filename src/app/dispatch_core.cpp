// Commands of the core itself: build identity, command-line splitting, preferences and the
// diagnostics the window reports.
#include "app/args_parse.hpp"
#include "app/dispatch_support.hpp"
#include "commands/app_state.hpp"
#include "commands/diagnostics_commands.hpp"
#include "commands/prefs_commands.hpp"

namespace korvane::dispatch {

namespace {

CommandResult app_info_body() { return std::string(write_app_info(current_app_info())); }

// Splits the input into words and answers them as a JSON array. If splitting fails, the answer is
// the splitter's own error behind "invalid arguments: ".
CommandResult args_parse_body(const std::string& input) {
  auto words = split_command_line(input);
  if (!words) return std::unexpected("invalid arguments: " + words.error());
  return answer_json(Json(*words));
}

}  // namespace

// Each case here is a quick command, so the request is answered before this returns. An id without
// a case returns with the request still unanswered, so callers must route only these ids here.
void dispatch_core_command(CommandId id, CommandRequest& request, const DispatchContext& context) {
  const auto& in = request.input;
  switch (id) {
    case CommandId::AppInfo:
      return run_quick(request, no_args(), app_info_body);
    case CommandId::ArgsParse:
      return run_quick(request, extract_args(in, text("input")), args_parse_body);
    case CommandId::TrackEvent:
      return run_quick(request, extract_args(in, text("event"), optional_u32("count")), track_event);
    case CommandId::ReportFrontendError:
      // Extracted values reach the body by position, so the specs must stay in the order of its
      // parameters: message, source, line.
      return run_quick(request, extract_args(in, text("message"), optional_text("source"), optional_u32("line")),
                       report_frontend_error);
    case CommandId::DiagnosticsLogTail:
      return run_quick(request, no_args(), [&] { return diagnostics_log_tail(*context.app); });
    case CommandId::UiPrefs:
      // Two functions share this name: `korvane::` picks the command that reads the state,
      // `dispatch::` in the next case the argument spec.
      return run_quick(request, no_args(), [&] { return korvane::ui_prefs(*context.state); });
    case CommandId::UiSetPrefs:
      return run_quick(request, extract_args(in, dispatch::ui_prefs("prefs")),
                       [&](const UiPrefs& prefs) { return ui_set_prefs(*context.state, prefs); });
    default:
      break;
  }
}

}  // namespace korvane::dispatch
