#pragma once
// The user's preferences; saving them also switches crash reports and analytics.
#include "commands/app_state.hpp"
#include "window_api/command_result.hpp"

namespace korvane {

CommandResult ui_prefs(AppState& state);
// Replaces the whole record; the telemetry switches follow only once the new record is on disk.
CommandResult ui_set_prefs(AppState& state, const UiPrefs& prefs);

}  // namespace korvane
