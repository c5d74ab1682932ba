#pragma once
// One process per data folder: two on one folder would each save over what the other saved and
// both start the servers and the proxy. The owner holds a lock in the folder for its whole life,
// taken before anything reads or writes there.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <memory>

#include "platform/data_folder.hpp"
#include "platform/folder_lock.hpp"

namespace korvane {

// The file whose lock marks the folder's owner; it stays empty.
inline constexpr std::string_view kInstanceLockFile = "instance.lock";

// How long a second window keeps trying to have the owner show its window, or to take the
// folder once the owner has ended.
inline constexpr std::chrono::milliseconds kHandOverLimit{10'000};

struct FolderClaimRefusal {
  bool in_use = false;  // another process owns the folder
  std::string text;
};

// Creates the data folder, private to the user, when it is missing, and locks it for this
// process. Refused with "another MCP Korvane is already using the data folder {path}" while
// another process owns it, otherwise with the system's reason.
std::expected<FolderLock, FolderClaimRefusal> claim_data_folder(const std::filesystem::path& data_dir);

// A window's start: claims the folder as above, or, while another process owns it, asks that
// one to show its window; no lock then means it has. An owner whose window has just closed no
// longer answers but holds the folder until its servers have stopped, so the folder is tried
// again until `limit`: a start right after a close opens its own window. Fails with the text to
// end the start with.
std::expected<std::optional<FolderLock>, std::string> claim_data_folder_for_window(
    const std::filesystem::path& data_dir, std::chrono::milliseconds limit = kHandOverLimit);

// The claimed folder for the core: before every write it is claimed again as above if it (or
// its lock) has vanished, so the next start finds what was saved and no second program shares it.
std::shared_ptr<DataFolder> owned_data_folder(const std::filesystem::path& data_dir, FolderLock lock);

}  // namespace korvane
