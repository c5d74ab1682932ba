#pragma once
// Writing the whole state file for a command that holds the data lock.
#include <expected>
#include <string>

#include "commands/app_state.hpp"
#include "platform/durable_write.hpp"

namespace korvane {

// Takes the save lock, writes `data` (the caller's locked AppData) and releases the save lock.
// The error is the text the window shows ("io: ..." or "json: ..."); the caller undoes its edit.
std::expected<void, std::string> save_locked_data(AppState& state, const AppData& data);

// A state file written under the save lock and not yet in place, for a change that writes the
// secret store too; the save lock is held until it is dropped.
struct StagedState {
  Guarded<std::filesystem::path>::Access path;
  StagedFile file;
};
std::expected<StagedState, std::string> stage_locked_data(AppState& state, const AppData& data);
std::expected<void, std::string> commit_staged_data(StagedState& staged);
// Writes `data` at once under the save lock that `held` keeps (to undo a change whose staged
// file is already in place).
std::expected<void, std::string> save_under(AppState& state, StagedState& held, const AppData& data);

}  // namespace korvane
