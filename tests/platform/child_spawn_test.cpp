#include "platform/child_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

// A child with its standard input and output piped to the test.
class PipedChild {
 public:
  explicit PipedChild(std::vector<std::string> argv) : argv_text_(std::move(argv)) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    to_child_read_ = fds[0];
    to_child_ = fds[1];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    from_child_ = fds[0];
    from_child_write_ = fds[1];
    for (auto& arg : argv_text_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
  }
  ~PipedChild() {
    for (int fd : {to_child_, from_child_, to_child_read_, from_child_write_}) {
      if (fd >= 0) ::close(fd);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  ChildSpawn spawn() {
    ChildSpawn spawn{.program = argv_[0],
                     .argv = argv_.data(),
                     .envp = environ,
                     .stdin_fd = to_child_read_,
                     .stdout_fd = from_child_write_};
    sigemptyset(&spawn.default_signals);
    return spawn;
  }

  // Once started: the child's ends are the child's alone, so its end of output reaches us.
  void started(pid_t pid) {
    pid_ = pid;
    ::close(std::exchange(to_child_read_, -1));
    ::close(std::exchange(from_child_write_, -1));
  }

  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(to_child_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() { ::close(std::exchange(to_child_, -1)); }

  // Everything up to the end of the child's output, or up to `until` when it comes first.
  std::string read_output(const std::string& until = {}) {
    std::string text;
    char buffer[4096];
    for (;;) {
      if (!until.empty() && text.find(until) != std::string::npos) return text;
      const ssize_t got = ::read(from_child_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }

  int wait() {
    int status = -1;
    ::waitpid(std::exchange(pid_, 0), &status, 0);
    return status;
  }

 private:
  std::vector<std::string> argv_text_;
  std::vector<char*> argv_;
  int to_child_ = -1;
  int to_child_read_ = -1;
  int from_child_ = -1;
  int from_child_write_ = -1;
  pid_t pid_ = 0;
};

// The kernel ends a child when the thread that started it ends: a child asked for by a thread
// that is gone goes on, because the thread that started it lives on.
TEST(ChildSpawn, AChildOutlivesTheThreadThatAskedForIt) {
  PipedChild cat({"/bin/cat"});
  pid_t asking_thread = 0;
  std::expected<pid_t, int> pid = std::unexpected(0);
  std::thread([&] {
    asking_thread = ::gettid();
    auto spawn = cat.spawn();
    pid = spawn_child(spawn, [](pid_t) {});
  }).join();
  ASSERT_TRUE(pid) << pid.error();
  cat.started(*pid);
  // Gone for the kernel too, which sends the signal while the thread exits.
  const auto task = std::filesystem::path("/proc/self/task") / std::to_string(asking_thread);
  ASSERT_TRUE(testing::eventually([&] { return !std::filesystem::exists(task); }));

  cat.write_line("still here");
  EXPECT_EQ(cat.read_output("\n"), "still here\n");
  cat.close_input();
  const int status = cat.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// What the kernel reports of a process: "Name:\tvalue" lines.
std::map<std::string, std::string> status_fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto value = line.find_first_not_of(" \t", colon + 1);
    fields[line.substr(0, colon)] = value == std::string::npos ? std::string() : line.substr(value);
  }
  return fields;
}

// A set of signals as /proc shows it.
std::string signal_bits(unsigned long long bits) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", bits);
  return text;
}

unsigned long long signal_bit(int number) { return 1ull << (number - 1); }

// What this process ignores, as the kernel sees it.
unsigned long long ignored_here() {
  return std::stoull(status_fields(testing::read_file("/proc/self/status"))["SigIgn"], nullptr, 16);
}

void on_test_signal(int) {}

// As posix_spawn starts it: a group of its own, no signal blocked, the program's handlers gone,
// what the program ignores still ignored unless asked otherwise, no descriptor but the three.
TEST(ChildSpawn, TheChildStartsInAGroupOfItsOwnWithCleanSignalsAndDescriptors) {
  const int stray = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(stray, 3);
  struct sigaction handled {};
  handled.sa_handler = on_test_signal;
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  struct sigaction saved_usr1 {};
  struct sigaction saved_usr2 {};
  struct sigaction saved_pipe {};
  ::sigaction(SIGUSR1, &handled, &saved_usr1);
  ::sigaction(SIGUSR2, &ignored, &saved_usr2);
  ::sigaction(SIGPIPE, &ignored, &saved_pipe);
  sigset_t blocked, saved_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGWINCH);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask);
  // With what the test runner had us ignore, which the child keeps too. The C library's own two
  // signals below SIGRTMIN are left out: it handles them itself once it needs them (GNU make
  // starts its commands with them ignored), so whether the child finds them ignored depends on
  // what this process has done before.
  const unsigned long long libc_own = signal_bit(SIGRTMIN - 2) | signal_bit(SIGRTMIN - 1);
  const unsigned long long expected_ignored = ignored_here() & ~signal_bit(SIGPIPE) & ~libc_own;

  PipedChild cat({"/bin/cat", "/proc/self/status"});
  auto spawn = cat.spawn();
  sigaddset(&spawn.default_signals, SIGPIPE);
  pid_t seen_by_started = 0;
  const auto pid = spawn_child(spawn, [&](pid_t pid) { seen_by_started = pid; });
  PipedChild ls({"/bin/ls", "/proc/self/fd"});
  auto ls_spawn = ls.spawn();
  const auto ls_pid = spawn_child(ls_spawn, [](pid_t) {});
  ::close(stray);
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(SIGUSR1, &saved_usr1, nullptr);
  ::sigaction(SIGUSR2, &saved_usr2, nullptr);
  ::sigaction(SIGPIPE, &saved_pipe, nullptr);
  ASSERT_TRUE(pid) << pid.error();
  cat.started(*pid);
  EXPECT_EQ(seen_by_started, *pid);
  ASSERT_TRUE(ls_pid) << ls_pid.error();
  ls.started(*ls_pid);

  auto fields = status_fields(cat.read_output());
  EXPECT_EQ(fields["NSpgid"], std::to_string(*pid));
  EXPECT_EQ(fields["SigBlk"], signal_bits(0));
  EXPECT_EQ(signal_bits(std::stoull(fields["SigIgn"], nullptr, 16) & ~libc_own), signal_bits(expected_ignored));
  EXPECT_NE(expected_ignored & signal_bit(SIGUSR2), 0u);
  EXPECT_EQ(fields["SigCgt"], signal_bits(0));
  EXPECT_EQ(cat.wait(), 0);
  // The three, and the one ls lists them with.
  EXPECT_EQ(ls.read_output(), "0\n1\n2\n3\n");
  EXPECT_EQ(ls.wait(), 0);
}

TEST(ChildSpawn, FailuresGiveTheirErrno) {
  korvane::testing::TempFolder folder;
  const std::string not_executable = (folder / "not-executable").string();
  std::ofstream(not_executable) << "#!/bin/sh\n";
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    std::string program;
    int error;
  } cases[] = {
      {(folder / "absent").string(), ENOENT},
      {not_executable, EACCES},
      {folder.path().string(), EACCES},
  };
  for (const auto& c : cases) {
    PipedChild child({c.program});
    auto spawn = child.spawn();
    bool called = false;
    const auto pid = spawn_child(spawn, [&](pid_t) { called = true; });
    ASSERT_FALSE(pid) << c.program;
    EXPECT_EQ(pid.error(), c.error) << c.program;
    EXPECT_FALSE(called) << c.program;
  }
}

}  // namespace
}  // namespace korvane
