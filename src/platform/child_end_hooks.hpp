#pragma once
// How the modules below the one that starts child servers (the crash handlers, the relaunch)
// end those children without depending on it: that module installs these hooks.

namespace korvane {

struct ChildEndHooks {
  // Called from fatal-signal handlers: async-signal-safe, and it must not wait.
  void (*kill_now)() noexcept = nullptr;
  // Called before the program replaces itself: may wait a moment for the children to exit.
  void (*end)() noexcept = nullptr;
};

void set_child_end_hooks(ChildEndHooks hooks) noexcept;

// Each runs its hook, or does nothing when none is installed. Async-signal-safe.
void kill_children_now() noexcept;
void end_children() noexcept;

}  // namespace korvane
