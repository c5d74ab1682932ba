#include "commands/prefs_commands.hpp"

#include "commands/state_save.hpp"
#include "telemetry/switches.hpp"

namespace korvane {

CommandResult ui_prefs(AppState& state) {
  UiPrefs prefs;
  {
    auto data = state.data.lock();
    prefs = data->ui;
  }
  return answer_json(write_ui_prefs(prefs));
}

CommandResult ui_set_prefs(AppState& state, const UiPrefs& prefs) {
  auto data = state.data.lock();
  UiPrefs before = std::exchange(data->ui, prefs);
  if (auto saved = save_locked_data(state, *data); !saved) {
    data->ui = std::move(before);
    return std::unexpected(saved.error());
  }
  // Still under the data lock, so two saves switch in the order they wrote the file.
  crash_reports_enabled.store(prefs.crash_reports);
  analytics_enabled.store(prefs.analytics);
  return answer_null();
}

}  // namespace korvane
