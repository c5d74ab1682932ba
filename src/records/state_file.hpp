#pragma once
// The state file: the whole AppData as pretty JSON, replaced atomically on every save.
#include <expected>
#include <filesystem>
#include <string>

#include "records/app_data.hpp"

namespace korvane {

struct StateError {
  enum class Kind { Io, Json };
  Kind kind = Kind::Io;
  std::string text;

  // "io: {}" or "json: {}", the text commands return and logs print.
  std::string display() const;
};

// The companions of the state file: "app_state.json.tmp" and "app_state.json.bak".
std::filesystem::path state_temp_path(const std::filesystem::path& state_file);
std::filesystem::path state_backup_path(const std::filesystem::path& state_file);

// The AppData to start with; never fails. A missing file gives the defaults and writes
// nothing; an unreadable one is set aside (never over an earlier backup) and gives the defaults.
AppData load_app_data(const std::filesystem::path& state_file);

// Reads and parses the file; a missing file is the defaults.
std::expected<AppData, StateError> read_state_file(const std::filesystem::path& state_file);

// Writes the whole AppData through the temporary file, flushed to disk before it replaces the
// state file. An unreadable state file is never written over: it is set aside first, and when
// that fails the save fails.
std::expected<void, StateError> save_app_data(const std::filesystem::path& state_file, const AppData& data);

}  // namespace korvane
