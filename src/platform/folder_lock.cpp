/*
 * Ties an flock to the lifetime of one open descriptor: acquire opens and locks it, a move passes
 * it on and leaves -1 behind, and closing it in the destructor or on assignment releases the lock.
 * Because the lock follows the inode and not the name, holds compares the two.
 */
#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.hpp"

namespace korvane {

std::expected<FolderLock, FolderLock::Error> FolderLock::acquire(const std::filesystem::path& lock_file) {
  // Opened for writing although nothing is written: where flock is carried over fcntl locks (NFS),
  // an exclusive lock needs a writable descriptor.
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(Error{Failure::Unavailable, last_os_error()});
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const auto error = last_os_error();
    ::close(fd);
    const bool held = error == std::errc::operation_would_block || error == std::errc::resource_unavailable_try_again;
    return std::unexpected(Error{held ? Failure::HeldElsewhere : Failure::Unavailable, error});
  }
  return FolderLock(fd);
}

bool FolderLock::holds(const std::filesystem::path& lock_file) const {
  struct stat held {};
  struct stat named {};
  // A moved-from lock and a path that no longer resolves both count as not held, so a failure here
  // never reports a lock.
  if (fd_ < 0 || ::fstat(fd_, &held) != 0 || ::stat(lock_file.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and give up the lock.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace korvane
