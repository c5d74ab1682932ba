/*
 * Decides by a file lock which process may use a data folder. A window's start tries the lock in a
 * loop and, while another process holds it, asks that process to show its window. The lock
 * obtained is handed to a DataFolder, together with a callback that makes the same claim again.
 */
#include "app/single_instance.hpp"

#include <algorithm>
#include <thread>

#include "platform/app_data_dir.hpp"
#include "platform/instance_channel.hpp"
#include "platform/os_error.hpp"
#include "records/product.hpp"

namespace korvane {

std::expected<FolderLock, FolderClaimRefusal> claim_data_folder(const std::filesystem::path& data_dir) {
  // The lock file lies inside the folder, so the folder has to exist before the lock can be taken.
  if (auto created = create_private_directories(data_dir); !created) {
    return std::unexpected(FolderClaimRefusal{
        false, "cannot create the data folder " + data_dir.string() + ": " + os_error_text(created.error())});
  }
  auto lock = FolderLock::acquire(data_dir / std::string(kInstanceLockFile));
  if (lock) return std::move(*lock);
  // Only this refusal sets in_use, which makes a window's start ask and retry; the other two end
  // it at once.
  if (lock.error().failure == FolderLock::Failure::HeldElsewhere) {
    return std::unexpected(FolderClaimRefusal{
        true, "another " + std::string(kProductName) + " is already using the data folder " + data_dir.string()});
  }
  return std::unexpected(FolderClaimRefusal{
      false, "cannot lock the data folder " + data_dir.string() + ": " + os_error_text(lock.error().os_error)});
}

std::shared_ptr<DataFolder> owned_data_folder(const std::filesystem::path& data_dir, FolderLock lock) {
  // The callback holds its own copy of the path, as it can run after the caller's reference has
  // gone.
  return std::make_shared<DataFolder>(data_dir / std::string(kInstanceLockFile), std::move(lock),
                                      [data_dir]() -> std::expected<FolderLock, std::string> {
                                        auto claim = claim_data_folder(data_dir);
                                        if (!claim) return std::unexpected(std::move(claim.error().text));
                                        return std::move(*claim);
                                      });
}

std::expected<std::optional<FolderLock>, std::string> claim_data_folder_for_window(
    const std::filesystem::path& data_dir, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto claim = claim_data_folder(data_dir);
    if (claim) return std::optional<FolderLock>(std::move(*claim));
    if (!claim.error().in_use) return std::unexpected(std::move(claim.error().text));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // At least 1 ms, since the claim itself may have used up the time and left zero or less.
    auto presented = ask_to_present(data_dir, std::max(left, std::chrono::milliseconds(1)));
    if (presented) return std::optional<FolderLock>();
    if (Clock::now() >= deadline)
      return std::unexpected(claim.error().text + ", and its window did not come to the front: " + presented.error());
    // With 40 ms left the pause is 40 ms, not 100; one last round of claim and request then
    // follows before the start gives up.
    std::this_thread::sleep_for(std::min(std::chrono::milliseconds(100), left));
  }
}

}  // namespace korvane
