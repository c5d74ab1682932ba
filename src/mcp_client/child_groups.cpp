#include "mcp_client/child_groups.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_end_hooks.hpp"
#include "platform/pidfd.hpp"
#include "platform/signal_default.hpp"

namespace korvane {
namespace {

constexpr pid_t kFree = 0;
constexpr pid_t kSpawning = -1;  // reserved, the child not started yet

std::atomic<pid_t> slots[kMaxChildGroups]{};
std::atomic<bool> program_ending{false};   // for good: the program's end, a signal, a crash
std::atomic<int> restarts_ending{0};       // for a moment: a restart in progress
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Every signal whose default action ends the process, except the crashes (crash_handlers.cpp
// kills the groups at once for those) and SIGKILL (for that the kernel kills each child, see
// platform/child_spawn.hpp).
constexpr int kEndingSignals[] = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,   SIGPIPE, SIGVTALRM,
                                  SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSYS,  SIGSTKFLT, SIGTRAP};

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kEndingSignals) sigaddset(&set, number);
  // The real-time ones the C library leaves to programs end the process too.
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&set, number);
  return set;
}

void signal_group(pid_t group, int number) noexcept {
  ::kill(-group, number);
  ::kill(group, number);  // a leader that moved to another group of its own
}

// The leader has exited (a zombie still holding the group's id) or is not ours to wait for.
bool leader_exited(pid_t group) noexcept {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid != 0;
}

void reap(pid_t group) noexcept {
  while (::waitpid(group, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::int64_t now_ms() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

constexpr std::int64_t kLookAgainMs = 5;

bool refusing() noexcept { return program_ending.load() || restarts_ending.load() > 0; }

void end_groups(std::chrono::milliseconds grace) noexcept {
  // What each slot held when it got its SIGTERM, and the pidfd that wakes us when it exits: a
  // slot filled later gets both too.
  pid_t terminated[kMaxChildGroups] = {};
  int exits[kMaxChildGroups];
  std::fill(std::begin(exits), std::end(exits), -1);
  const std::int64_t deadline = now_ms() + grace.count();
  for (;;) {
    pollfd waits[kMaxChildGroups];
    nfds_t waiting = 0;
    // A child being started, or one without a pidfd (no descriptor left), is looked at again soon.
    bool looking = false;
    for (std::size_t slot = 0; slot < kMaxChildGroups; ++slot) {
      const pid_t group = slots[slot].load();
      if (group == kSpawning) looking = true;
      if (group <= 0) continue;
      if (terminated[slot] != group) {
        if (exits[slot] >= 0) ::close(exits[slot]);
        exits[slot] = open_pidfd(group);
        signal_group(group, SIGTERM);
        terminated[slot] = group;
      }
      if (leader_exited(group)) continue;
      if (exits[slot] < 0) {
        looking = true;
      } else {
        waits[waiting++] = {.fd = exits[slot], .events = POLLIN, .revents = 0};
      }
    }
    const std::int64_t left = deadline - now_ms();
    if ((waiting == 0 && !looking) || left <= 0) break;
    ::poll(waits, waiting, static_cast<int>(looking ? std::min<std::int64_t>(left, kLookAgainMs) : left));
  }
  for (const int exit : exits) {
    if (exit >= 0) ::close(exit);
  }
  for (auto& slot : slots) {
    pid_t group = slot.load();
    if (group <= 0) continue;
    signal_group(group, SIGKILL);
    // Taking the slot makes the reaping ours; a transport that got there first reaps instead.
    if (slot.compare_exchange_strong(group, kFree)) reap(group);
  }
}

// Ends the children, then ends the process the way the signal would have.
void on_ending_signal(int number) {
  end_child_groups();
  end_with_default_action(number);
}

void install_ending_handlers() {
  const sigset_t ending = ending_signals();
  for (int number = 1; number < NSIG; ++number) {
    if (sigismember(&ending, number) != 1) continue;
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0) {
      continue;  // ignored (nohup, a background job, SIGPIPE) or someone else's: left as it is
    }
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_mask = ending;  // a second one waits: the first ends the groups and the process
    ::sigaction(number, &action, nullptr);
  }
  set_child_end_hooks({.kill_now = kill_child_groups, .end = end_child_groups_for_restart});
}

}  // namespace

std::expected<ChildGroupEntry, std::string> ChildGroupEntry::reserve() {
  static std::once_flag installed;
  std::call_once(installed, install_ending_handlers);
  const auto refused = [] { return std::unexpected(std::string("the program is ending")); };
  if (refusing()) return refused();
  for (std::size_t slot = 0; slot < kMaxChildGroups; ++slot) {
    pid_t expected = kFree;
    if (!slots[slot].compare_exchange_strong(expected, kSpawning)) continue;
    if (refusing()) {
      slots[slot].store(kFree);
      return refused();
    }
    return ChildGroupEntry(slot);
  }
  return std::unexpected("too many local servers are running (" + std::to_string(kMaxChildGroups) + ")");
}

ChildGroupEntry::ChildGroupEntry(ChildGroupEntry&& other) noexcept
    : slot_(std::exchange(other.slot_, std::nullopt)), group_(other.group_) {}

ChildGroupEntry& ChildGroupEntry::operator=(ChildGroupEntry&& other) noexcept {
  if (this != &other) {
    (void)forget();
    slot_ = std::exchange(other.slot_, std::nullopt);
    group_ = other.group_;
  }
  return *this;
}

void ChildGroupEntry::hold(pid_t group) noexcept {
  if (!slot_ || group <= 0) return;
  group_ = group;
  slots[*slot_].store(group);
}

bool ChildGroupEntry::holds() const noexcept { return slot_ && group_ > 0 && slots[*slot_].load() == group_; }

bool ChildGroupEntry::forget() noexcept {
  if (!slot_) return false;
  pid_t expected = group_ > 0 ? group_ : kSpawning;
  const bool freed = slots[*slot_].compare_exchange_strong(expected, kFree);
  slot_.reset();
  return freed && group_ > 0;
}

void end_child_groups(std::chrono::milliseconds grace) noexcept {
  program_ending.store(true);
  end_groups(grace);
}

void end_child_groups_for_restart() noexcept {
  restarts_ending.fetch_add(1);
  end_groups(std::chrono::milliseconds(500));
  restarts_ending.fetch_sub(1);
}

void kill_child_groups() noexcept {
  program_ending.store(true);
  for (auto& slot : slots) {
    const pid_t group = slot.load();
    if (group > 0) signal_group(group, SIGKILL);
  }
}

}  // namespace korvane
