#pragma once
// The process groups of the child servers still alive, so that none outlives the program: the
// normal end of the program and every signal whose default action ends it (SIGTERM, SIGINT,
// SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the real-time ones, ...) end them all, and a crash kills them.
//
// A fixed table of lock-free slots, read from signal handlers. A child holds its slot from just
// before it is spawned until it is reaped; exactly one party reaps it: whoever frees its slot.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace korvane {

inline constexpr std::size_t kMaxChildGroups = 1024;

class ChildGroupEntry {
 public:
  // A free slot, or the reason there is none (kMaxChildGroups children alive, the program
  // ending). The first reservation installs the signal handlers and the crash hook that end
  // the groups; a signal the program ignores stays ignored.
  static std::expected<ChildGroupEntry, std::string> reserve();

  ChildGroupEntry(ChildGroupEntry&& other) noexcept;
  ChildGroupEntry& operator=(ChildGroupEntry&& other) noexcept;
  ChildGroupEntry(const ChildGroupEntry&) = delete;
  ChildGroupEntry& operator=(const ChildGroupEntry&) = delete;
  ~ChildGroupEntry() { (void)forget(); }

  // The spawned child's group (its pid) takes the slot.
  void hold(pid_t group) noexcept;
  // True while the slot holds the group: neither forgotten nor taken by end_child_groups.
  bool holds() const noexcept;
  // Frees the slot; true when this call freed it, and so owes the leader its reaping. Call it
  // before reaping: once the leader is reaped, its pid (the group's id) may be reused.
  bool forget() noexcept;

 private:
  explicit ChildGroupEntry(std::size_t slot) : slot_(slot) {}
  std::optional<std::size_t> slot_;
  pid_t group_ = -1;
};

// Refuses new children from now on; sends SIGTERM to every group; once every leader has exited,
// or after `grace`, sends SIGKILL to every group (what a leader left behind goes with it) and
// reaps the leaders. Async-signal-safe.
void end_child_groups(std::chrono::milliseconds grace = std::chrono::milliseconds(500)) noexcept;

// As end_child_groups, for a program about to replace itself (a restart): new children are
// refused only while it runs, so a restart that fails leaves a program that can start them.
void end_child_groups_for_restart() noexcept;

// SIGKILL to every group at once, without waiting; for crashes. Async-signal-safe.
void kill_child_groups() noexcept;

}  // namespace korvane
