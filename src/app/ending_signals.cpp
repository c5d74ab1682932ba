#include "app/ending_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/signal_stack.hpp"

namespace korvane {

namespace {

constexpr int kOrderlyEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler only writes the signal's number where the waiting thread reads it: everything else
// is not safe in a signal handler.
int signal_pipe_write_end = -1;

void note_signal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  (void)::write(signal_pipe_write_end, &byte, 1);
  errno = saved;
}

void set_handler(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int other : kOrderlyEndSignals) sigaddset(&action.sa_mask, other);
  // Interrupted calls go on: a thread blocked reading its input must not see an error.
  action.sa_flags = SA_RESTART;
  ::sigaction(number, &action, nullptr);
}

}  // namespace

struct EndingSignals::Impl {
  int pipe_ends[2] = {-1, -1};
  std::thread waiting;
};

EndingSignals::EndingSignals(std::function<void(int)> ending) : impl_(std::make_unique<Impl>()) {
  if (::pipe2(impl_->pipe_ends, O_CLOEXEC) != 0) return;  // the signals keep their default action
  signal_pipe_write_end = impl_->pipe_ends[1];
  impl_->waiting = start_thread([read_end = impl_->pipe_ends[0], ending = std::move(ending)] {
    char byte = 0;
    for (;;) {
      const ssize_t got = ::read(read_end, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1 || byte == 0) return;  // 0: the program ends without a signal
      ending(byte);
      return;
    }
  });
  for (int number : kOrderlyEndSignals) set_handler(number, note_signal);
}

EndingSignals::~EndingSignals() {
  if (!impl_->waiting.joinable()) return;
  for (int number : kOrderlyEndSignals) set_handler(number, SIG_DFL);
  const char stop = 0;
  (void)::write(impl_->pipe_ends[1], &stop, 1);
  impl_->waiting.join();
  signal_pipe_write_end = -1;
  ::close(impl_->pipe_ends[0]);
  ::close(impl_->pipe_ends[1]);
}

}  // namespace korvane
