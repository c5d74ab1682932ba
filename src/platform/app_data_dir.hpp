#pragma once
// The per-user folder that holds the application's files.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace korvane {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
std::optional<std::string> process_env(std::string_view name);

// $XDG_DATA_HOME (when set to an absolute path), else $HOME/.local/share, joined with the
// application identifier. Nothing is created; fails only when neither variable helps.
std::expected<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view identifier,
                                                                       const EnvLookup& env = process_env);

// Creates the folder and every missing ancestor with mode 0700; an existing folder is no
// error and keeps its mode.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& folder);

}  // namespace korvane
