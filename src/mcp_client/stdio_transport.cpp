#include "mcp_client/stdio_transport.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <spdlog/spdlog.h>

#include "mcp_client/child_groups.hpp"
#include "mcp_client/child_process.hpp"
#include "mcp_client/child_stderr.hpp"
#include "jsonrpc/off_loop_read.hpp"
#include "platform/child_spawn.hpp"
#include "platform/os_error.hpp"
#include "platform/pidfd.hpp"
#include "records/json_compact_writer.hpp"
#include "runtime/compute_pool.hpp"
#include "runtime/no_throw.hpp"
#include "telemetry/repeated_warning.hpp"

extern char** environ;

namespace korvane {

namespace asio = boost::asio;

namespace {

// What the pipe of the child's output is asked to hold (the system's default limit for one pipe).
constexpr int kChildOutputPipeBytes = 1 << 20;

std::string errno_text(int code) { return korvane::os_error_text(std::error_code(code, std::system_category())); }

// How long a killed child may take to be gone before the transport only logs it.
constexpr std::chrono::seconds kKilledChildExitLimit{2};

class StdioTransport final : public McpTransport {
 public:
  StdioTransport(const asio::any_io_executor& executor, pid_t pid, int pidfd, ChildGroupEntry entry, int stdin_fd,
                 int stdout_fd, std::shared_ptr<ChildStderr> error_output, const StdioOptions& options)
      : child_(executor, pid, pidfd, std::move(entry)), to_child_(executor, stdin_fd), from_child_(executor, stdout_fd),
        error_output_(std::move(error_output)), options_(options), lines_(options.limits.max_line_bytes) {}
  ~StdioTransport() override { error_output_->close(); }

  asio::awaitable<std::expected<void, std::string>> send(Json message) override {
    if (closed_) co_return std::unexpected(std::string("the server's input is closed"));
    // Sends go one at a time through the peer's writer, so a large one written on the pool
    // keeps its place.
    auto text = co_await write_message_off_loop(std::move(message), write_message_text);
    if (!text) co_return std::unexpected(std::string(kWriteCancelledText));
    if (!*text) co_return std::unexpected(std::move(text->error()));
    // The line's end goes as a piece of its own: appended, it could move a text of megabytes.
    const std::array<asio::const_buffer, 2> line{asio::buffer(**text), asio::buffer("\n", 1)};
    auto [error, written] = co_await asio::async_write(to_child_, line, kNoThrow);
    (void)written;
    if (error) co_return std::unexpected(describe(error));
    co_return std::expected<void, std::string>{};
  }

  asio::awaitable<std::expected<ReceivedMessage, std::string>> receive() override {
    // A large message is taken in a few reads, and a small one leaves the rest of the buffer
    // untouched (never written, never resident).
    constexpr std::size_t kReadChunk = 256 * 1024;
    for (;;) {
      if (failure_) co_return std::unexpected(*failure_);
      auto line = lines_.next_line();
      if (!line) {
        fail(line.error());
        continue;
      }
      if (*line) {
        if ((*line)->find_first_not_of(" \t") == std::string::npos) continue;
        const std::string_view text = **line;
        auto message = co_await read_message_off_loop(std::string(text), options_.limits, parse_message_line);
        if (!message) {
          failure_ = std::string(kReadCancelledText);
          continue;
        }
        std::optional<Json> received;
        if (*message) {
          received = std::move(**message);
        } else if (auto answer = unreadable_answer(text, message->error())) {
          // Servers print banners and logs on their output: a line that cannot be read ends
          // nothing. Its content stays out of the log, which may be shared.
          if (unreadable_answers_.admit()) {
            spdlog::warn("mcp: an answer of {} bytes from the server cannot be read: {}", text.size(), message->error());
          }
          received = std::move(*answer);
        } else if (skipped_lines_.admit()) {
          spdlog::warn("mcp: skipped a line of {} bytes from the server: {}", text.size(), message->error());
        }
        if (received) co_return std::move(*received);
        continue;
      }
      if (closed_) co_return std::unexpected(std::string("connection closed"));
      auto [error, count] = co_await from_child_.async_read_some(asio::buffer(lines_.prepare(kReadChunk), kReadChunk),
                                                                 kNoThrow);
      lines_.commit(error ? 0 : count);
      if (error) {
        if (closed_) {
          failure_ = std::string("connection closed");
        } else {
          fail(error == asio::error::eof ? std::string("the server closed its output") : describe(error));
        }
        continue;
      }
    }
  }

  std::size_t read_buffer_capacity() const override { return lines_.capacity(); }

  asio::awaitable<void> close() override {
    if (closed_) co_return;
    closed_ = true;
    skipped_lines_.write_count();
    unreadable_answers_.write_count();
    // End of input asks a well-behaved server to exit; pending reads and writes end at once.
    boost::system::error_code ignored;
    to_child_.close(ignored);
    from_child_.close(ignored);
    if (!co_await child_.exited_within(options_.exit_grace)) {
      child_.kill_group();
      if (!co_await child_.exited_within(kKilledChildExitLimit)) {
        spdlog::warn("mcp: child process {} did not exit after SIGKILL", child_.pid());
      }
    }
    error_output_->close();
  }

 private:
  // The server's last lines go with the reason: a server that ends usually said why on its
  // standard error, and by the time its output ends those lines are in the pipe.
  void fail(std::string reason) { failure_ = with_server_stderr(std::move(reason), error_output_->last_lines()); }

  static std::string describe(const boost::system::error_code& error) {
    if (error.category() == boost::system::system_category()) return errno_text(error.value());
    return error.message();
  }

  ChildProcess child_;
  asio::posix::stream_descriptor to_child_;
  asio::posix::stream_descriptor from_child_;
  std::shared_ptr<ChildStderr> error_output_;
  StdioOptions options_;
  LineSplitter lines_;
  std::optional<std::string> failure_;
  bool closed_ = false;
  // A server may print anything on its output, as often as it likes.
  RepeatedWarning skipped_lines_{"mcp: {} more lines from the server that cannot be read were skipped"};
  RepeatedWarning unreadable_answers_{"mcp: {} more answers from the server that cannot be read were not logged"};
};

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::optional<std::string> check_command(const ChildCommand& command) {
  if (has_nul(command.program) || has_nul(command.display_name)) return "the command contains a NUL character";
  for (const auto& arg : command.args) {
    if (has_nul(arg)) return "an argument contains a NUL character";
  }
  for (const auto& [name, value] : command.env) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name)) {
      return "invalid environment variable name \"" + name + "\"";
    }
    if (has_nul(value)) return "the value of environment variable " + name + " contains a NUL character";
  }
  return std::nullopt;
}

// The inherited environment with the server's entries set over it, in name order.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& entries) {
  std::vector<std::string> env;
  for (char** item = environ; item && *item; ++item) env.emplace_back(*item);
  for (const auto& [name, value] : entries) {
    const std::string prefix = name + "=";
    bool replaced = false;
    for (auto& existing : env) {
      if (existing.starts_with(prefix)) {
        existing = prefix + value;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(prefix + value);
  }
  return env;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  int take_read() { return std::exchange(read, -1); }
  int take_write() { return std::exchange(write, -1); }
};

std::once_flag ignore_sigpipe_once;

}  // namespace

std::expected<SpawnedChild, SpawnFailure> spawn_stdio_child(const asio::any_io_executor& executor,
                                                            const ChildCommand& command, const StdioOptions& options) {
  std::call_once(ignore_sigpipe_once, [] { std::signal(SIGPIPE, SIG_IGN); });
  if (auto problem = check_command(command)) return std::unexpected(SpawnFailure{false, *problem});
  auto entry = ChildGroupEntry::reserve();
  if (!entry) return std::unexpected(SpawnFailure{false, std::move(entry.error())});

  Pipe to_child;
  Pipe from_child;
  Pipe child_stderr;
  for (Pipe* pipe : {&to_child, &from_child, &child_stderr}) {
    if (!pipe->open()) return std::unexpected(SpawnFailure{false, errno_text(errno)});
  }
  // Read by the event loop as it comes; the child's end stays blocking, as a server expects.
  if (::fcntl(child_stderr.read, F_SETFL, O_NONBLOCK) != 0) return std::unexpected(SpawnFailure{false, errno_text(errno)});
  // A pipe of the default 64 KB takes a page of a large listing in two writes, with a wake-up of
  // each side in between; a larger one takes it whole. Only asked for: without it (the system's
  // limit on pipe memory reached) the transport works as well.
  ::fcntl(from_child.read, F_SETPIPE_SZ, kChildOutputPipeBytes);

  std::vector<std::string> env = child_environment(command.env);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string argv0 = command.display_name.empty() ? command.program : command.display_name;
  std::vector<std::string> args_copy = command.args;
  std::vector<char*> argv{argv0.data()};
  for (auto& arg : args_copy) argv.push_back(arg.data());
  argv.push_back(nullptr);

  ChildSpawn spawn{.program = command.program.c_str(),
                   .argv = argv.data(),
                   .envp = envp.data(),
                   .stdin_fd = to_child.read,
                   .stdout_fd = from_child.write,
                   .stderr_fd = child_stderr.write};
  sigemptyset(&spawn.default_signals);
  sigaddset(&spawn.default_signals, SIGPIPE);  // ignored by us, not by the server
  // The group is in the table before any handler that ends the groups can run on the starting thread.
  int pidfd = -1;
  int pidfd_error = 0;
  const auto started = spawn_child(spawn, [&](pid_t pid) {
    // Opened before the table holds the group: until then nobody else may reap the child, so
    // the pidfd cannot name another process.
    pidfd = open_pidfd(pid);
    pidfd_error = errno;
    entry->hold(pid);
  });
  if (!started) return std::unexpected(SpawnFailure{started.error() == ENOENT, errno_text(started.error())});
  const pid_t pid = *started;
  if (pidfd < 0) {
    end_child(pid, *entry);
    return std::unexpected(SpawnFailure{false, errno_text(pidfd_error)});
  }

  auto error_output = read_child_stderr(executor, child_stderr.take_read());
  auto transport = std::make_shared<StdioTransport>(executor, pid, pidfd, std::move(*entry), to_child.take_write(),
                                                    from_child.take_read(), error_output, options);
  return SpawnedChild{std::move(transport), pid, std::move(error_output)};
}

}  // namespace korvane
