#pragma once
// A descriptor that refers to a process and turns readable once it has exited. Called directly:
// the C library's own declaration (glibc 2.36) lacks C linkage and cannot be linked from C++.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace korvane {

// The pidfd (close-on-exec) or -1 with errno set. Async-signal-safe.
inline int open_pidfd(pid_t pid) noexcept { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace korvane
