#include "platform/child_start.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace korvane {
namespace {

// Enough for the few calls the child makes before it execs, with sanitizers too.
constexpr std::size_t kChildStackBytes = 128 * 1024;

struct ChildStart {
  const ChildSpawn* spawn;
  pid_t parent;
  int error;  // written by the child when it fails before its program runs
};

// What runs in the child runs in the program's memory until the exec (CLONE_VM), with the
// starting thread suspended (CLONE_VFORK): system calls only, no allocation, no lock, and none
// of the program's signal handlers. Sanitizer instrumentation stays out of it as well.
#define KORVANE_CHILD_SIDE __attribute__((no_sanitize("address", "undefined")))

[[noreturn]] KORVANE_CHILD_SIDE void fail_start(ChildStart& start, int error) {
  start.error = error;
  ::_exit(127);
}

// A handler of the program would run on the memory the child shares with it until the exec:
// each handled signal goes back to its default action (as the exec would set it anyway), an
// ignored one stays ignored.
KORVANE_CHILD_SIDE void reset_signal_actions(const sigset_t& to_default) {
  for (int number = 1; number < NSIG; ++number) {
    if (number == SIGKILL || number == SIGSTOP) continue;
    struct sigaction action {};
    if (::sigismember(&to_default, number) != 1) {
      // The C library refuses its own signals here; their handlers never see the child.
      if (::sigaction(number, nullptr, &action) != 0) continue;
      if (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) continue;
      action = {};
    }
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
  }
}

// dup2 onto itself keeps close-on-exec, which a descriptor of ours has; the child needs it open.
KORVANE_CHILD_SIDE int move_descriptor(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0 ? 0 : errno;
  return ::dup2(from, to) >= 0 ? 0 : errno;
}

KORVANE_CHILD_SIDE int run_child(void* data) {
  ChildStart& start = *static_cast<ChildStart*>(data);
  const ChildSpawn& spawn = *start.spawn;
  reset_signal_actions(spawn.default_signals);
  if (::setpgid(0, 0) != 0) fail_start(start, errno);
  // SIGKILL: a server that ignores SIGTERM (many do, to finish their work) still goes.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_start(start, errno);
  // The program died before that line: the kernel will send nothing, and nobody else would end us.
  if (::getppid() != start.parent) ::_exit(127);
  if (int error = move_descriptor(spawn.stdin_fd, STDIN_FILENO); error != 0) fail_start(start, error);
  if (int error = move_descriptor(spawn.stdout_fd, STDOUT_FILENO); error != 0) fail_start(start, error);
  if (spawn.stderr_fd >= 0) {
    if (int error = move_descriptor(spawn.stderr_fd, STDERR_FILENO); error != 0) fail_start(start, error);
  }
  ::closefrom(STDERR_FILENO + 1);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(spawn.program, spawn.argv, spawn.envp);
  fail_start(start, errno);
}

#undef KORVANE_CHILD_SIDE

void reap_failed_start(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<ChildStack, int> make_child_stack() {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // The lowest page stays inaccessible: a child that overruns the stack faults instead of writing
  // over the program's memory.
  void* mapping = ::mmap(nullptr, kChildStackBytes + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return std::unexpected(errno);
  char* usable = static_cast<char*>(mapping) + page;
  if (::mprotect(usable, kChildStackBytes, PROT_READ | PROT_WRITE) != 0) {
    const int error = errno;
    ::munmap(mapping, kChildStackBytes + page);
    return std::unexpected(error);
  }
  return ChildStack{usable, kChildStackBytes};
}

std::expected<pid_t, int> start_child(const ChildSpawn& spawn, ChildStack stack,
                                      const std::function<void(pid_t)>& started) {
  // The child starts with this thread's mask: with all blocked, no handler runs in it before it
  // has reset them. And none runs here until `started` has made the child known.
  sigset_t all;
  sigfillset(&all);
  sigset_t before;
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  ChildStart start{&spawn, ::getpid(), 0};
  // Like posix_spawn: the child borrows our memory until it execs, so no page is copied, and
  // this thread waits until then.
  const pid_t pid =
      ::clone(run_child, static_cast<char*>(stack.base) + stack.size, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  std::expected<pid_t, int> result = pid;
  if (pid < 0) {
    result = std::unexpected(errno);
  } else if (start.error != 0) {
    reap_failed_start(pid);
    result = std::unexpected(start.error);
  } else {
    started(pid);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return result;
}

}  // namespace korvane
