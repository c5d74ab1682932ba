#pragma once
// The data folder this process owns, with the lock in it that says so. The folder can vanish
// while the program runs (a user tidying up their files, say). Every write into it asks first,
// so the folder and its lock come back as a first start makes them, and a second program that
// started on the folder meanwhile is noticed instead of shared.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "platform/folder_lock.hpp"

namespace korvane {

class DataFolder {
 public:
  // Makes the folder and locks it again; the error is the text to refuse a write with.
  using Reclaim = std::function<std::expected<FolderLock, std::string>()>;

  DataFolder(std::filesystem::path lock_file, FolderLock lock, Reclaim reclaim)
      : lock_file_(std::move(lock_file)), lock_(std::move(lock)), reclaim_(std::move(reclaim)) {}

  // Nothing to do while the lock file is the one this process holds; otherwise the folder is
  // claimed again, or the write is refused with the reason.
  std::expected<void, std::string> ready_for_write();

 private:
  std::mutex mutex_;
  std::filesystem::path lock_file_;
  FolderLock lock_;
  Reclaim reclaim_;
};

}  // namespace korvane
