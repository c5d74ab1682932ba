/*
 * Reads the mode, masks it down to the owner's bits and calls the given changer only if that
 * alters something.
 */
#include "platform/owner_only_mode.hpp"

#include "platform/os_error.hpp"

namespace korvane {

std::expected<std::optional<ModeChange>, std::error_code> restrict_to_owner(const std::filesystem::path& path,
                                                                            ChangeMode change) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    const auto error = last_os_error();
    if (error == std::errc::no_such_file_or_directory) return std::optional<ModeChange>{};
    return std::unexpected(error);
  }
  const unsigned before = info.st_mode & 07777;
  // Masking can only clear bits: 0644 becomes 0600 and 04755 becomes 0700, while 0600 stays and
  // needs no change.
  const unsigned after = before & S_IRWXU;
  if (before == after) return std::optional<ModeChange>{};
  if (change(path.c_str(), after) != 0) return std::unexpected(last_os_error());
  return std::optional<ModeChange>{ModeChange{before, after}};
}

}  // namespace korvane
