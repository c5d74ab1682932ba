#include "updater/staged_file_claim.hpp"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace korvane {

StagedClaim claim_staged_file(int fd, const std::filesystem::path& path) {
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return errno == EWOULDBLOCK ? StagedClaim::HeldElsewhere : StagedClaim::Unavailable;
  // A file removed (and perhaps its name taken again) between its open and its lock is no longer
  // the one the name stands for.
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return StagedClaim::Gone;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? StagedClaim::Taken : StagedClaim::Gone;
}

}  // namespace korvane
