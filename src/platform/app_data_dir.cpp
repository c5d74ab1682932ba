/*
 * Finds the per-user data folder from the environment and creates folders that only their owner
 * can enter. Resolving takes its variables through the EnvLookup it is given and touches no file;
 * creating is a separate step that the caller makes with the resulting path.
 */
#include "platform/app_data_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/durable_write.hpp"
#include "platform/os_error.hpp"

namespace korvane {

std::optional<std::string> process_env(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise. The result is copied
  // below because a later change to the environment may invalidate the pointer.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::expected<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view identifier,
                                                                       const EnvLookup& env) {
  // Relative values are invalid for XDG base directories and are ignored.
  if (auto data_home = env("XDG_DATA_HOME"); data_home && std::filesystem::path(*data_home).is_absolute()) {
    return std::filesystem::path(*data_home) / identifier;
  }
  if (auto home = env("HOME"); home && std::filesystem::path(*home).is_absolute()) {
    return std::filesystem::path(*home) / ".local" / "share" / identifier;
  }
  return std::unexpected(std::string("cannot find the user's data folder: neither XDG_DATA_HOME nor HOME is set"));
}

std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  // Walks from the root down: "/a/b" tries "/", "/a" and "/a/b". A failure part way leaves the
  // folders already made in place.
  for (const auto& part : folder) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      // The new folder's name must reach the disk too, or the files written into it may be lost.
      (void)sync_folder(prefix.parent_path().empty() ? std::filesystem::path(".") : prefix.parent_path());
      continue;
    }
    const auto error = last_os_error();
    if (error != std::errc::file_exists) return std::unexpected(error);
    struct stat info{};
    // stat follows symbolic links, so a link to a folder is accepted as that folder.
    if (::stat(prefix.c_str(), &info) != 0) return std::unexpected(last_os_error());
    if (!S_ISDIR(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

}  // namespace korvane
