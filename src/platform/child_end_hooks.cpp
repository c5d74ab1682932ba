/*
 * Keeps two process-wide function pointers, set together by set_child_end_hooks and run one at a
 * time by the two functions below it.
 */
#include "platform/child_end_hooks.hpp"

#include <atomic>

namespace korvane {
namespace {

using Hook = void (*)() noexcept;
// Read inside signal handlers, so plain lock-free atomics.
std::atomic<Hook> kill_now_hook{nullptr};
std::atomic<Hook> end_hook{nullptr};
static_assert(std::atomic<Hook>::is_always_lock_free);

}  // namespace

void set_child_end_hooks(ChildEndHooks hooks) noexcept {
  kill_now_hook.store(hooks.kill_now);
  end_hook.store(hooks.end);
}

void kill_children_now() noexcept {
  // Loaded once, so the pointer that was tested is the one called even if the hooks change in
  // between.
  if (Hook hook = kill_now_hook.load()) hook();
}

void end_children() noexcept {
  if (Hook hook = end_hook.load()) hook();
}

}  // namespace korvane
