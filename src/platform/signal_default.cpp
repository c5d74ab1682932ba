/*
 * Replaces the handler first and only then unblocks and raises, so that neither a pending signal
 * nor the new one reaches the old handler.
 */
#include "platform/signal_default.hpp"

#include <pthread.h>
#include <signal.h>

namespace korvane {

void end_with_default_action(int number) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, number);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(number);
}

}  // namespace korvane
