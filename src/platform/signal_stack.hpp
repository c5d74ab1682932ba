#pragma once
// Fatal-signal handlers run on an alternate stack, or a thread that overflows its own stack dies
// without running them. The kernel keeps that stack per thread, so every thread of ours needs one.
#include <functional>
#include <thread>
#include <type_traits>
#include <utility>

namespace korvane {

// Gives the calling thread an alternate signal stack (with a guard page below it) unless it
// already has one big enough; the stack is freed, and the one it replaced put back, when the
// thread exits. Never fails: without memory for
// the stack the thread simply runs without one.
void ensure_signal_stack() noexcept;

// A std::thread that sets up its alternate signal stack before it runs `fn(args...)`.
template <class Fn, class... Args>
std::thread start_thread(Fn&& fn, Args&&... args) {
  return std::thread(
      [](std::decay_t<Fn> body, std::decay_t<Args>... values) {
        ensure_signal_stack();
        std::invoke(std::move(body), std::move(values)...);
      },
      std::forward<Fn>(fn), std::forward<Args>(args)...);
}

}  // namespace korvane
