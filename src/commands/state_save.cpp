/*
 * Writes the state file in two steps, staging the full data first and then putting it in place.
 * save_locked_data does both at once, while stage_locked_data and commit_staged_data let a caller
 * stage another file in between. The save lock is the one on the state path, and it is taken while
 * the caller already holds the data lock.
 */
#include "commands/state_save.hpp"

#include "records/state_file.hpp"

namespace korvane {
namespace {

// The data folder (and its lock) is checked before every write into it.
std::expected<StagedFile, std::string> stage_in_folder(AppState& state, const std::filesystem::path& path,
                                                       const AppData& data) {
  if (state.folder) {
    if (auto ready = state.folder->ready_for_write(); !ready) {
      return std::unexpected(StateError{StateError::Kind::Io, std::move(ready.error())}.display());
    }
  }
  auto staged = stage_app_data(path, data);
  if (!staged) return std::unexpected(staged.error().display());
  return std::move(*staged);
}

}  // namespace

std::expected<void, std::string> save_locked_data(AppState& state, const AppData& data) {
  // `staged` keeps the save lock until this function returns, so no other save can come between
  // staging and commit.
  auto staged = stage_locked_data(state, data);
  if (!staged) return std::unexpected(std::move(staged.error()));
  return commit_staged_data(*staged);
}

std::expected<StagedState, std::string> stage_locked_data(AppState& state, const AppData& data) {
  auto path = state.state_path.lock();
  auto file = stage_in_folder(state, *path, data);
  if (!file) return std::unexpected(std::move(file.error()));
  // Moving the path access into the result hands the save lock to the caller.
  return StagedState{std::move(path), std::move(*file)};
}

std::expected<void, std::string> commit_staged_data(StagedState& staged) {
  if (auto committed = commit_app_data(staged.file); !committed) return std::unexpected(committed.error().display());
  return {};
}

std::expected<void, std::string> save_under(AppState& state, StagedState& held, const AppData& data) {
  // Uses the path access in `held` instead of locking state_path, whose lock this caller already
  // has.
  auto file = stage_in_folder(state, *held.path, data);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto committed = commit_app_data(*file); !committed) return std::unexpected(committed.error().display());
  return {};
}

}  // namespace korvane
