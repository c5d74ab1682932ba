#pragma once
// The state file: the whole AppData as pretty JSON, replaced atomically on every save.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/durable_write.hpp"
#include "records/app_data.hpp"

namespace korvane {

struct StateError {
  enum class Kind { Io, Json };
  Kind kind = Kind::Io;
  std::string text;
  // The file was read and its content cannot be used (not UTF-8, not the JSON of an AppData) or
  // it is no file at all; otherwise the system failed to read it. Only the former is set aside.
  bool unusable_content = false;

  // "io: {}" or "json: {}", the text commands return and logs print.
  std::string display() const;
};

// The companions of the state file: "app_state.json.tmp" and "app_state.json.bak".
std::filesystem::path state_temp_path(const std::filesystem::path& state_file);
std::filesystem::path state_backup_path(const std::filesystem::path& state_file);

// The AppData to start with. A missing file gives the defaults and writes nothing; a file whose
// content cannot be used is set aside (never over an earlier backup) and gives the defaults. A
// file the system fails to read (no descriptors left, I/O, permissions) stays where it is and
// the error is returned.
std::expected<AppData, StateError> load_app_data(const std::filesystem::path& state_file);

// Reads and parses the file; a missing file is the defaults.
std::expected<AppData, StateError> read_state_file(const std::filesystem::path& state_file);

// Writes the whole AppData to the temporary file, flushed to disk, ready to replace the state
// file. A state file whose content cannot be used is never written over: it is set aside first,
// and when that fails the write is refused. When the system fails to read the current file the
// write is refused with that error and changes nothing. Nothing is left behind on failure.
std::expected<StagedFile, StateError> stage_app_data(const std::filesystem::path& state_file, const AppData& data);

// Puts a staged state file in place; on failure the state file keeps its previous content.
std::expected<void, StateError> commit_app_data(StagedFile& staged);

// Stages and commits at once.
std::expected<void, StateError> save_app_data(const std::filesystem::path& state_file, const AppData& data);

}  // namespace korvane
