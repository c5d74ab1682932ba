#pragma once
// Who owns a staged update file: the process that holds an exclusive flock on it while it writes
// it. The kernel lets go of the lock when that process ends, however it ends (SIGTERM, SIGKILL, a
// crash), so a staged file whose lock can be taken belongs to no running update and may go. A pid
// in the name could not tell a writer that died from an unrelated process that got its pid later.
#include <filesystem>

namespace korvane {

enum class StagedClaim {
  Taken,          // the lock is ours and `path` still names the locked file
  HeldElsewhere,  // another open of the file (a running update, or a sweep) holds the lock
  Gone,           // the lock is ours but `path` no longer names that file: someone removed it
  Unavailable,    // the file system cannot lock it, so nobody's ownership can be told
};

// Takes the exclusive lock on `fd`, which was opened on `path` for writing (where flock is carried
// over fcntl locks, on NFS, an exclusive lock needs a writable descriptor), without waiting. The
// lock lasts while `fd` is open.
StagedClaim claim_staged_file(int fd, const std::filesystem::path& path);

}  // namespace korvane
