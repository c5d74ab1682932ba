#include "records/state_file.hpp"

#include <cstdio>

#include "platform/app_data_dir.hpp"
#include "platform/durable_write.hpp"
#include "platform/file_read.hpp"
#include "platform/os_error.hpp"
#include "platform/set_aside.hpp"
#include "records/json_text.hpp"

namespace korvane {
namespace {

StateError io_error(const std::error_code& error) { return {StateError::Kind::Io, os_error_text(error)}; }

StateError unusable(StateError::Kind kind, std::string text) { return {kind, std::move(text), true}; }

// Moves an unreadable state file out of the way. Returns false when it is still in place.
bool set_aside_unreadable(const std::filesystem::path& state_file) {
  auto moved = set_aside_file(state_file, state_backup_path(state_file));
  if (moved) return true;
  // Without a logger at this layer the failure goes to standard error, so that a state file
  // that stays unreadable in place is noticed.
  std::fprintf(stderr, "mcp-korvane: state file unreadable; could not set it aside (%s): %s\n",
               state_file.c_str(), os_error_text(moved.error()).c_str());
  return false;
}

}  // namespace

std::string StateError::display() const { return (kind == Kind::Io ? "io: " : "json: ") + text; }

std::filesystem::path state_temp_path(const std::filesystem::path& state_file) {
  return std::filesystem::path(state_file).replace_extension(".json.tmp");
}
std::filesystem::path state_backup_path(const std::filesystem::path& state_file) {
  return std::filesystem::path(state_file).replace_extension(".json.bak");
}

std::expected<AppData, StateError> read_state_file(const std::filesystem::path& state_file) {
  auto text = read_whole_file(state_file);
  if (!text) {
    const ReadFault fault = read_fault(text.error());
    if (fault == ReadFault::Missing) return AppData{};
    if (fault == ReadFault::Unusable) return std::unexpected(unusable(StateError::Kind::Io, os_error_text(text.error())));
    return std::unexpected(io_error(text.error()));
  }
  if (!is_valid_utf8(*text)) return std::unexpected(unusable(StateError::Kind::Io, "stream did not contain valid UTF-8"));
  auto data = read_app_data_text(*text);
  if (!data) return std::unexpected(unusable(StateError::Kind::Json, std::move(data.error())));
  return std::move(*data);
}

std::expected<AppData, StateError> load_app_data(const std::filesystem::path& state_file) {
  auto data = read_state_file(state_file);
  if (data || !data.error().unusable_content) return data;
  // The reason is not shown: the user starts with the defaults and the old file is kept.
  set_aside_unreadable(state_file);
  return AppData{};
}

std::expected<StagedFile, StateError> stage_app_data(const std::filesystem::path& state_file, const AppData& data) {
  if (auto folder = state_file.parent_path(); !folder.empty()) {
    if (auto created = create_private_directories(folder); !created) return std::unexpected(io_error(created.error()));
  }
  const std::string content = write_pretty(write_app_data(data));
  // A file that could not be set aside at start-up (or was damaged since) still holds the
  // user's only copy of their data; it is moved aside now or not replaced at all. One the system
  // cannot read just now may be perfectly good, so nothing is done to it.
  if (auto current = read_state_file(state_file); !current) {
    if (!current.error().unusable_content) return std::unexpected(std::move(current.error()));
    if (!set_aside_unreadable(state_file)) {
      return std::unexpected(StateError{StateError::Kind::Io,
                                        "the unreadable state file could not be set aside and is kept: " +
                                            state_file.string()});
    }
  }
  auto staged = StagedFile::write(state_file, state_temp_path(state_file), content);
  if (!staged) return std::unexpected(io_error(staged.error()));
  return std::move(*staged);
}

std::expected<void, StateError> commit_app_data(StagedFile& staged) {
  if (auto committed = staged.commit(); !committed) return std::unexpected(io_error(committed.error()));
  return {};
}

std::expected<void, StateError> save_app_data(const std::filesystem::path& state_file, const AppData& data) {
  auto staged = stage_app_data(state_file, data);
  if (!staged) return std::unexpected(std::move(staged.error()));
  return commit_app_data(*staged);
}

}  // namespace korvane
