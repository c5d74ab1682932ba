#include "support/node_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "support/eventually.hpp"

extern char** environ;

namespace korvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Text kept alive for the child: argv and envp point into it, and it is all built before fork,
// since only async-signal-safe calls may run between fork and exec.
struct ExecText {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecText(std::vector<std::string> node_args, const std::map<std::string, std::string>& extra_env)
      : args(std::move(node_args)) {
    args.insert(args.begin(), node_program());
    for (char** entry = environ; *entry; ++entry) {
      std::string_view text(*entry);
      if (!extra_env.contains(std::string(text.substr(0, text.find('='))))) env.emplace_back(text);
    }
    for (const auto& [name, value] : extra_env) env.push_back(name + "=" + value);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// Makes `fd` the child's descriptor `target`, clearing close-on-exec when it already is.
void place(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

// The child between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_peer(const ExecText& text, pid_t parent, int stdin_fd, int stdout_fd) {
  // Die with the parent, and close the race where it died before this line.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  ::setpgid(0, 0);
  place(stdin_fd, STDIN_FILENO);
  if (stdout_fd >= 0) place(stdout_fd, STDOUT_FILENO);
  // Nothing else of the test (sockets, other peers' pipes) leaks into the peer.
#ifdef SYS_close_range
  ::syscall(SYS_close_range, 3U, ~0U, 0U);
#endif
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(text.argv[0], text.argv.data(), text.envp.data());
  ::_exit(127);
}

}  // namespace

std::filesystem::path source_dir() {
  const char* dir = std::getenv("KORVANE_SOURCE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(KORVANE_SUPPORT_SOURCE_DIR);
}

const std::string& node_program() {
  static const std::string program = KORVANE_SUPPORT_NODE;
  return program;
}

std::optional<int> port_from_line(std::string_view line) {
  std::string_view rest;
  if (line.starts_with("port ") || line.starts_with("PORT ")) {
    rest = line.substr(5);
  } else if (auto key = line.find("\"port\""); line.starts_with("{") && key != std::string_view::npos) {
    rest = line.substr(key + 6);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == ':')) rest.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  int port = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  if (error != std::errc() || end == rest.data() || port <= 0 || port > 65535) return std::nullopt;
  return port;
}

NodeProcess::NodeProcess(std::vector<std::string> node_args, NodeProcessOptions options) {
  using Ready = NodeProcessOptions::Ready;
  const auto deadline = Clock::now() + options.ready_limit;
  if (options.ready == Ready::PortAccepts) port_ = options.port;
  const ExecText text(std::move(node_args), options.env);
  const bool reads_line = options.ready == Ready::PortLine;

  int input[2];
  int output[2] = {-1, -1};
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  if (reads_line && ::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) become_peer(text, parent, input[0], output[1]);
  ::close(input[0]);
  stdin_fd_ = input[1];
  if (output[1] >= 0) ::close(output[1]);
  if (child < 0) {
    if (output[0] >= 0) ::close(output[0]);
    return;
  }
  pid_ = child;
  // Also from this side, so the group exists before anyone signals it.
  ::setpgid(child, child);

  switch (options.ready) {
    case Ready::Started:
      ready_ = true;
      break;
    case Ready::PortLine:
      read_port_line(output[0], deadline);
      ::close(output[0]);
      break;
    case Ready::PortAccepts:
      wait_for_port(deadline);
      break;
  }
}

NodeProcess::~NodeProcess() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  if (!reaped_) ::waitpid(pid_, nullptr, 0);
}

void NodeProcess::read_port_line(int fd, Clock::time_point deadline) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd readable{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) break;
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;  // the peer ended before naming its port
    line.append(buffer, static_cast<std::size_t>(got));
  }
  line = line.substr(0, line.find('\n'));
  if (auto port = port_from_line(line)) {
    port_ = *port;
    ready_ = true;
  }
}

void NodeProcess::wait_for_port(Clock::time_point deadline) {
  eventually([&] {
    if (port_accepts(port_)) {
      ready_ = true;
    } else if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it ended before listening
      reaped_ = true;
    }
    return ready_ || reaped_;
  }, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace korvane::testing
