#pragma once
// One process at a time per folder: an exclusive flock on a lock file inside it, held for as long
// as the lock lives. The kernel lets go when the process ends, however it ends, so a crash never
// leaves the folder locked (a pid file would); the descriptor is close-on-exec, so neither child
// processes nor a program that replaces this one carry the lock on.
#include <expected>
#include <filesystem>
#include <system_error>

namespace korvane {

class FolderLock {
 public:
  enum class Failure {
    HeldElsewhere,  // another open of the file (in practice another process) holds the lock
    Unavailable,    // the lock file cannot be opened or locked at all
  };
  struct Error {
    Failure failure;
    std::error_code os_error;
  };

  // Creates the lock file (mode 0600) when it is missing and locks it without waiting. The
  // file's content is never written; a second taker only opens it.
  static std::expected<FolderLock, Error> acquire(const std::filesystem::path& lock_file);

  // Whether `lock_file` is still the file this lock holds: false once it was removed (with its
  // folder, say) or replaced, when the lock no longer keeps anybody out.
  bool holds(const std::filesystem::path& lock_file) const;

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();  // releases the lock; the file stays for the next taker

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace korvane
