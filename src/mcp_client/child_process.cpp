#include "mcp_client/child_process.hpp"

#include <cerrno>
#include <csignal>

#include <sys/wait.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/timeout.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

void kill_group_of(pid_t pid, const ChildGroupEntry& entry) {
  if (!entry.holds()) return;  // its pid may name another process by now
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

}  // namespace

void end_child(pid_t pid, ChildGroupEntry& entry) {
  kill_group_of(pid, entry);
  if (!entry.forget()) return;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The pidfd turns readable once the child has exited. Whoever drops the last hold of this reaps
// the child: an exited one at once, and otherwise (its wait dropped with the event loop) one that
// was sent SIGKILL, so the wait is short.
struct ChildProcess::Exit {
  Exit(const asio::any_io_executor& executor, pid_t child, int pidfd, ChildGroupEntry held)
      : pid(child), readable(executor, pidfd), entry(std::move(held)) {}
  ~Exit() { end_child(pid, entry); }

  pid_t pid;
  asio::posix::stream_descriptor readable;
  ChildGroupEntry entry;
};

ChildProcess::ChildProcess(const asio::any_io_executor& executor, pid_t pid, int pidfd, ChildGroupEntry entry)
    : exit_(std::make_shared<Exit>(executor, pid, pidfd, std::move(entry))) {}

ChildProcess::~ChildProcess() {
  kill_group();
  if (!exit_->entry.holds()) return;
  exit_->readable.async_wait(asio::posix::descriptor_base::wait_read, [exit = exit_](boost::system::error_code) {});
}

asio::awaitable<bool> ChildProcess::exited_within(std::chrono::milliseconds limit) {
  // Reaped already at the program's end: its entry was taken.
  if (exit_->entry.holds()) {
    if (!co_await with_timeout(exit_->readable.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable),
                               limit)) {
      co_return false;
    }
  }
  end_child(exit_->pid, exit_->entry);  // what the server left running in its group goes with it
  co_return true;
}

void ChildProcess::kill_group() { kill_group_of(exit_->pid, exit_->entry); }

pid_t ChildProcess::pid() const { return exit_->pid; }

}  // namespace korvane
