#pragma once
// Watching processes a test does not own (a server's helper, a crashed program's children).
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>

#include "support/eventually.hpp"

namespace korvane::testing {

// True while the process exists (a zombie counts: it is not reaped yet).
inline bool process_exists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

// True once the process no longer exists (it was reaped, by its parent or by init).
inline bool process_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  return eventually([pid] { return !process_exists(pid); }, limit);
}

// Kills what a failed test left running, so it does not outlive the test either.
inline void kill_if_running(pid_t pid) {
  if (process_exists(pid)) ::kill(pid, SIGKILL);
}

}  // namespace korvane::testing
