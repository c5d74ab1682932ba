#include "platform/signal_stack.hpp"

#include <signal.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <thread>

namespace korvane {
namespace {

stack_t current_signal_stack() {
  stack_t stack{};
  ::sigaltstack(nullptr, &stack);
  return stack;
}

TEST(SignalStack, AStartedThreadHasOneOfItsOwn) {
  stack_t seen{};
  start_thread([&] { seen = current_signal_stack(); }).join();
  EXPECT_EQ(seen.ss_flags & SS_DISABLE, 0);
  EXPECT_GE(seen.ss_size, 64u * 1024);

#ifndef KORVANE_SANITIZED  // AddressSanitizer gives every thread one of its own
  stack_t plain{};
  std::thread([&] { plain = current_signal_stack(); }).join();
  EXPECT_NE(plain.ss_flags & SS_DISABLE, 0) << "a thread starts without one";
#endif
}

TEST(SignalStack, IsInstalledOncePerThreadAndKeepsAnExistingOne) {
  start_thread([] {
    const stack_t first = current_signal_stack();
    ensure_signal_stack();
    EXPECT_EQ(current_signal_stack().ss_sp, first.ss_sp);
  }).join();

  alignas(4096) static char own[64 * 1024];
  std::thread([] {
    const stack_t before = current_signal_stack();
    stack_t stack{};
    stack.ss_sp = own;
    stack.ss_size = sizeof own;
    ASSERT_EQ(::sigaltstack(&stack, nullptr), 0);
    ensure_signal_stack();
    EXPECT_EQ(current_signal_stack().ss_sp, static_cast<void*>(own));
    // The thread's first stack goes back to whoever made it (a sanitizer frees its own).
    stack_t restore = before;
    restore.ss_flags &= SS_DISABLE;
    ::sigaltstack(&restore, nullptr);
  }).join();
}

TEST(SignalStack, ReplacesOneTooSmallForACrashReport) {
  // Mapped, as a runtime library's is: it is put back at the thread's end, and such a library
  // unmaps it then.
  constexpr std::size_t kSmall = 16 * 1024;
  void* small = ::mmap(nullptr, kSmall, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  ASSERT_NE(small, MAP_FAILED);
  std::thread([small] {
    stack_t stack{};
    stack.ss_sp = small;
    stack.ss_size = kSmall;
    ASSERT_EQ(::sigaltstack(&stack, nullptr), 0);
    ensure_signal_stack();
    const stack_t now = current_signal_stack();
    EXPECT_NE(now.ss_sp, small);
    EXPECT_GE(now.ss_size, 64u * 1024);
  }).join();
}

TEST(SignalStack, PassesArgumentsThrough) {
  int sum = 0;
  start_thread([&sum](int a, int b) { sum = a + b; }, 2, 3).join();
  EXPECT_EQ(sum, 5);
}

}  // namespace
}  // namespace korvane
