/*
 * Confirms, under a mutex, that the folder's lock is still held and reclaims it if not; a failed
 * reclaim leaves lock_ unchanged, so the next call tries again.
 */
#include "platform/data_folder.hpp"

namespace korvane {

std::expected<void, std::string> DataFolder::ready_for_write() {
  std::lock_guard guard(mutex_);
  if (lock_.holds(lock_file_)) return {};
  auto again = reclaim_();
  if (!again) return std::unexpected(std::move(again.error()));
  lock_ = std::move(*again);
  return {};
}

}  // namespace korvane
