#include "platform/signal_stack.hpp"

#include <signal.h>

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

#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer gives every thread one of its own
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

  static char own[64 * 1024];
  std::thread([] {
    stack_t stack{};
    stack.ss_sp = own;
    stack.ss_size = sizeof own;
    ASSERT_EQ(::sigaltstack(&stack, nullptr), 0);
    ensure_signal_stack();
    EXPECT_EQ(current_signal_stack().ss_sp, static_cast<void*>(own));
  }).join();
}

TEST(SignalStack, PassesArgumentsThrough) {
  int sum = 0;
  start_thread([&sum](int a, int b) { sum = a + b; }, 2, 3).join();
  EXPECT_EQ(sum, 5);
}

}  // namespace
}  // namespace korvane
