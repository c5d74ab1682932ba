#pragma once
// Taking away what other users may do with a file or folder that holds the user's secrets.
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace korvane {

// The call that changes a path's mode; tests put in one that fails, as a refusal cannot be
// arranged for a test that runs as root.
using ChangeMode = int (*)(const char* path, mode_t mode);

struct ModeChange {
  unsigned before = 0;  // permission bits, as 0644
  unsigned after = 0;
};

// Clears every group and other permission bit (and the set-id and sticky bits) of `path`,
// following a link, when any of them is set; the owner's own bits stay as they are, so nothing
// is ever granted. Gives the change made, none when the path does not exist or is private
// already, or the failure to look or to change.
std::expected<std::optional<ModeChange>, std::error_code> restrict_to_owner(const std::filesystem::path& path,
                                                                            ChangeMode change = ::chmod);

}  // namespace korvane
