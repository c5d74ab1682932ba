#include "mcp_client/child_stderr.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/program_stderr.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

// The pipe is read by whoever holds the lock: the reader woken on the event loop, or a caller
// that wants the lines up to now (a failure seen on the server's output, whose last words are
// already in the pipe). One lock over the reads keeps the bytes in order.
class PipedStderr final : public ChildStderr, public std::enable_shared_from_this<PipedStderr> {
 public:
  PipedStderr(const asio::any_io_executor& executor, int fd) : pipe_(executor, fd) {}

  void start() {
    std::lock_guard lock(mutex_);
    wait_locked();
  }

  std::string last_lines() override {
    std::lock_guard lock(mutex_);
    if (pipe_.is_open()) take_available_locked();
    return tail_.text();
  }

  void close() override {
    std::lock_guard lock(mutex_);
    if (!pipe_.is_open()) return;
    take_available_locked();
    boost::system::error_code ignored;
    pipe_.close(ignored);  // the pending wait ends with operation_aborted
  }

 private:
  void wait_locked() {
    pipe_.async_wait(asio::posix::stream_descriptor::wait_read,
                     [self = shared_from_this()](const boost::system::error_code& error) { self->on_readable(error); });
  }

  void on_readable(const boost::system::error_code& error) {
    std::lock_guard lock(mutex_);
    if (error || !pipe_.is_open()) return;
    if (take_available_locked()) {
      wait_locked();
    } else {
      boost::system::error_code ignored;
      pipe_.close(ignored);  // every writer is gone
    }
  }

  // Reads what the pipe holds now, a bounded amount so that a server that writes without pause
  // does not keep the event loop to itself. False once the pipe is at its end or broken.
  bool take_available_locked() {
    constexpr int kReadsAtOnce = 16;
    char chunk[16 * 1024];
    for (int i = 0; i < kReadsAtOnce; ++i) {
      const ssize_t count = ::read(pipe_.native_handle(), chunk, sizeof chunk);
      if (count > 0) {
        const std::string_view bytes(chunk, static_cast<std::size_t>(count));
        pass_to_program_stderr(bytes);
        tail_.append(bytes);
      } else if (count == 0) {
        return false;
      } else if (errno == EAGAIN) {
        return true;
      } else if (errno != EINTR) {
        return false;
      }
    }
    return true;
  }

  std::mutex mutex_;  // guards pipe_ and tail_
  asio::posix::stream_descriptor pipe_;
  StderrTail tail_;
};

}  // namespace

std::shared_ptr<ChildStderr> read_child_stderr(const asio::any_io_executor& executor, int fd) {
  auto reader = std::make_shared<PipedStderr>(executor, fd);
  reader->start();
  return reader;
}

}  // namespace korvane
