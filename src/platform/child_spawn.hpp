#pragma once
// Starting a child program as posix_spawn would, and what posix_spawn cannot arrange: the child
// is killed as soon as the program is gone, however it went (even by SIGKILL).
//
// The kernel sends that signal when the *thread* that started the child ends, not the process,
// so every child is started by one thread that lives as long as the program.
#include <signal.h>
#include <sys/types.h>

#include <expected>
#include <functional>

namespace korvane {

struct ChildSpawn {
  const char* program = nullptr;  // started as it stands: no search, no shell
  char* const* argv = nullptr;    // null-terminated
  char* const* envp = nullptr;    // null-terminated
  int stdin_fd = -1;              // becomes the child's standard input
  int stdout_fd = -1;             // becomes its standard output
  int stderr_fd = -1;             // becomes its standard error; -1 leaves it the program's
  sigset_t default_signals{};     // set back to their default action even when the program ignores them
};

// Starts the child in a process group of its own, with every descriptor above standard error
// closed, an empty signal mask, and every signal the program handles back to its default action
// (one it ignores stays ignored, unless listed in default_signals). Waits until the child runs
// `program` or has failed to.
//
// `started` is called with the child's pid as soon as the child runs, on the starting thread,
// where no signal handler can run: whatever a handler must find (the child's group, to end it)
// is in place before any handler can look. It must not throw.
//
// The pid, or the errno of the failure (of the exec, of the process group, of the start itself).
std::expected<pid_t, int> spawn_child(const ChildSpawn& spawn, const std::function<void(pid_t)>& started);

}  // namespace korvane
