#include "platform/program_stderr.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/signal_stack.hpp"

namespace korvane {
namespace {

constexpr std::size_t kQueueBytes = 1 << 20;
// Room a quiet writer keeps; what a burst needed beyond it goes back.
constexpr std::size_t kKeptRoom = 64 * 1024;

// Writes everything unless the standard error is gone (closed, a pipe without reader).
void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno == EAGAIN) {
      // Someone made it non-blocking: this thread may wait, so it waits for room.
      pollfd room{STDERR_FILENO, POLLOUT, 0};
      ::poll(&room, 1, -1);
    } else if (errno != EINTR) {
      return;
    }
  }
}

class StderrWriter {
 public:
  void queue(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (queued_.size() + bytes.size() > kQueueBytes) {
      dropped_ += bytes.size();
      return;
    }
    if (!started_ && !start_locked()) return;
    queued_.append(bytes);
    wake_.notify_one();
  }

 private:
  bool start_locked() {
    try {
      start_thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      return false;  // no thread for it: what comes is dropped, as a full queue would drop it
    }
    started_ = true;
    return true;
  }

  [[noreturn]] void run() {
    std::string writing;
    for (;;) {
      std::size_t dropped = 0;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queued_.empty() || dropped_ != 0; });
        writing.swap(queued_);
        dropped = std::exchange(dropped_, 0);
      }
      write_all(writing);
      if (dropped != 0) {
        write_all("[" + std::to_string(dropped) +
                  " bytes of a server's standard error dropped: this program's standard error did not keep up]\n");
      }
      writing.clear();
      if (writing.capacity() > kKeptRoom) writing = std::string();
    }
  }

  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::string queued_;
  std::size_t dropped_ = 0;
  bool started_ = false;
};

}  // namespace

void pass_to_program_stderr(std::string_view bytes) {
  if (bytes.empty()) return;
  // Never destroyed: the writer thread lives as long as the program.
  static StderrWriter* const writer = new StderrWriter;
  writer->queue(bytes);
}

}  // namespace korvane
