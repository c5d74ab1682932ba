/*
 * Runs the harness as a child process with pipes on its standard input and output, and exchanges
 * one JSON object per line with it. Requests are written on the caller's thread; a reader thread
 * files each incoming line as an answer under its id or as an event, under one mutex, and wakes
 * the waiters through one condition variable. Waits look at what is already stored, so a line that
 * came before the wait began is still found. The finished_ flag makes sure the child is ended and
 * reaped once, whether by finish, by signal_and_wait or by the destructor.
 */
#include "integration/harness_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/eventually.hpp"
#include "support/files.hpp"

extern char** environ;

namespace korvane::integration {

namespace {

// Copies the runner's environment without the names that are set again below, since with a
// duplicate name it would be open which value the child reads. With extra {"A": "2"}, an inherited
// "A=1" is skipped and "A=2" appended.
std::vector<std::string> child_environment(const std::filesystem::path& data_home,
                                           const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("XDG_DATA_HOME=")) continue;
    auto eq = entry.find('=');
    if (eq != std::string_view::npos && extra.contains(std::string(entry.substr(0, eq)))) continue;
    env.emplace_back(entry);
  }
  env.push_back("XDG_DATA_HOME=" + data_home.string());
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

HarnessSession::HarnessSession(std::filesystem::path data_home, std::map<std::string, std::string> extra_env)
    : data_home_(std::move(data_home)) {
  int in_pipe[2];
  int out_pipe[2];
  // dup2 clears close-on-exec on descriptors 0 and 1, so the child keeps just those two copies. If
  // it also inherited the write end of its own input, it would never see that input end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // Standard error (and so that of the servers it starts) goes to a file: a server left running
  // must not hold the test runner's output open.
  const std::string stderr_file = (data_home_ / "harness-stderr.log").string();
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::string program = std::string(KORVANE_BINARY_DIR) + "/bin/korvane-harness";
  std::vector<char*> argv{program.data(), nullptr};
  auto env_text = child_environment(data_home_, extra_env);
  std::vector<char*> envp;
  // These pointers lead into the strings of env_text, which must stay unchanged until posix_spawn
  // returns.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Every signal acts as it would in a terminal, whatever the test runner ignores or blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t every_signal;
  sigfillset(&every_signal);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setsigdefault(&attributes, &every_signal);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
  // posix_spawn returns the error number instead of setting errno, and leaves the pid unspecified
  // on failure.
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error(std::string("could not start the harness: ") + std::strerror(spawned));
  }
  // Started last: the thread needs from_child_, and an exception after this point would destroy a
  // joinable thread, which ends the whole test program.
  reader_ = std::thread([this] { read_lines(); });
}

HarnessSession::~HarnessSession() {
  // Ending the child first closes its side of the output pipe, which lets the reader's blocking
  // read return so the join can finish. The descriptor is closed only after the join, as the
  // reader uses it until then.
  expect_clean_end();
  if (reader_.joinable()) reader_.join();
  if (from_child_ >= 0) ::close(from_child_);
}

void HarnessSession::read_lines() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(from_child_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    // A read can end in the middle of a line. From {"id":1}, a newline and {"id" the first object
    // is filed, start becomes 9, and the unfinished rest stays in pending for the next read.
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      // With exceptions off, bad JSON gives a discarded value, which is no object and so ends up
      // as an "unreadable-line" event. An exception leaving this thread would end the test
      // program.
      Json line = Json::parse(pending.substr(start, end - start), nullptr, false);
      std::lock_guard lock(mutex_);
      if (line.is_object() && line.contains("event")) {
        events_.push_back(std::move(line));
      } else if (line.is_object() && line.contains("id") && line["id"].is_number_integer()) {
        const int id = line["id"].get<int>();
        answers_[id] = std::move(line);
      } else {
        events_.push_back(Json{{"event", "unreadable-line"}, {"payload", pending.substr(start, end - start)}});
      }
      arrived_.notify_all();
    }
    pending.erase(0, start);
  }
  std::lock_guard lock(mutex_);
  // Set under the mutex so that a waiter cannot miss it between its check and its sleep; waits
  // then end at once instead of using up their limit.
  eof_ = true;
  arrived_.notify_all();
}

int HarnessSession::send(const std::string& command, Json args) {
  std::string line;
  int id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  line = Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump() + "\n";
  std::size_t written = 0;
  // The pipe may take only part of a long line. The mutex is not held here, so the reader can go
  // on draining output while this write blocks on a full pipe.
  while (written < line.size()) {
    const ssize_t n = ::write(to_child_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the harness no longer reads its input");
    written += static_cast<std::size_t>(n);
  }
  return id;
}

Json HarnessSession::wait_answer(int id, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, limit, [&] { return answers_.contains(id) || eof_; });
  // The answer stays in the map, so the same id can be waited for again.
  auto it = answers_.find(id);
  return it == answers_.end() ? Json(nullptr) : it->second;
}

Json HarnessSession::call(const std::string& command, Json args, std::chrono::milliseconds limit) {
  return wait_answer(send(command, std::move(args)), limit);
}

std::vector<Json> HarnessSession::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::size_t HarnessSession::event_count() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::vector<Json> HarnessSession::events_named(const std::string& name) const {
  std::vector<Json> named;
  for (auto& event : events()) {
    if (event["event"] == name) named.push_back(event);
  }
  return named;
}

// The match function runs with mutex_ held, so it must not call a method of this session that
// locks it, such as events(). Each wake scans from the first event again, so an old event can
// match.
Json HarnessSession::wait_event(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  Json found;
  arrived_.wait_for(lock, limit, [&] {
    for (const auto& event : events_) {
      if (match(event)) {
        found = event;
        return true;
      }
    }
    return eof_;
  });
  return found;
}

std::string HarnessSession::stderr_text() const {
  return testing::read_file(data_home_ / "harness-stderr.log");
}

int HarnessSession::finish(std::chrono::milliseconds limit) {
  if (finished_) return exit_status_;
  finished_ = true;
  if (to_child_ >= 0) {
    ::close(to_child_);
    to_child_ = -1;
  }
  if (pid_ <= 0) return exit_status_;
  const int status = wait_for_exit(limit);
  // An exit with code 3 gives 3; an end by a signal gives -1, as does a kill after the limit.
  exit_status_ = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit_status_;
}

void HarnessSession::expect_clean_end() {
  if (finished_) return;  // the test ended it and judged the end itself
  const int status = finish();
  EXPECT_EQ(status, 0) << "the harness did not end cleanly at the end of its input; its standard error:\n"
                       << stderr_text();
}

int HarnessSession::signal_and_wait(int signal, std::chrono::milliseconds limit) {
  // The pid check matters because kill with -1 would signal every process the runner may signal.
  if (finished_ || pid_ <= 0) return -1;
  finished_ = true;
  ::kill(pid_, signal);
  const int status = wait_for_exit(limit);
  // Closed only after the exit, so that the end of input cannot be what ended the harness.
  if (to_child_ >= 0) {
    ::close(to_child_);
    to_child_ = -1;
  }
  return status;
}

int HarnessSession::wait_for_exit(std::chrono::milliseconds limit) {
  int status = 0;
  // Returns as soon as waitpid has reaped the child. After the limit the child gets SIGKILL, which
  // it cannot catch, so the blocking waitpid that follows comes back.
  if (testing::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return status;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  return -1;
}

}  // namespace korvane::integration
