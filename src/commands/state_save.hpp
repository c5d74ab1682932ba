#pragma once
// Writing the whole state file for a command that holds the data lock.
#include <expected>
#include <string>

#include "commands/app_state.hpp"

namespace korvane {

// Takes the save lock, writes `data` (the caller's locked AppData) and releases the save lock.
// The error is the text the window shows ("io: ..." or "json: ..."); the caller undoes its edit.
std::expected<void, std::string> save_locked_data(AppState& state, const AppData& data);

}  // namespace korvane
