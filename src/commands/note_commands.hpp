#pragma once
// The two per-item lists the window keeps: saved inputs and review flags. Every change is
// written to the state file before the command answers, and undone when that write fails.
#include <optional>
#include <string>

#include "commands/app_state.hpp"
#include "window_api/command_result.hpp"
#include "records/flag.hpp"

namespace korvane {

// Newest first; equal times keep their stored order.
CommandResult inputs_list(AppState& state, const std::string& server_id, const std::string& kind,
                          const std::string& item);
CommandResult input_save(AppState& state, const std::string& server_id, const std::string& kind,
                         const std::string& item, const std::string& name, const std::string& args_json);
CommandResult input_rename(AppState& state, const std::string& id, const std::string& name);
CommandResult input_delete(AppState& state, const std::string& id);

CommandResult flags_list(AppState& state);
CommandResult flag_set(AppState& state, const std::string& server_id, const std::string& kind,
                       const std::string& item, const std::string& note);
CommandResult flag_set_includes(AppState& state, const std::string& server_id, const std::string& kind,
                                const std::string& item, const FlagIncludes& includes,
                                const std::optional<std::string>& input_snapshot,
                                const std::optional<std::string>& response_snapshot);
CommandResult flag_clear(AppState& state, const std::string& server_id, const std::string& kind,
                         const std::string& item);
CommandResult flags_clear_all(AppState& state);

}  // namespace korvane
