#pragma once
// The harness program run as a child for one test: requests go in as JSON lines, answers and
// events are read back on a thread of their own, so a test can wait for an answer while another
// command (a long tool call, say) is still running.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "records/json_types.hpp"

namespace korvane::integration {

using namespace std::chrono_literals;

class HarnessSession {
 public:
  // `data_home` becomes XDG_DATA_HOME; no session bus is reachable, so the key file is used.
  explicit HarnessSession(std::filesystem::path data_home, std::map<std::string, std::string> extra_env = {});
  ~HarnessSession();
  HarnessSession(const HarnessSession&) = delete;
  HarnessSession& operator=(const HarnessSession&) = delete;

  // Sends one request and gives its id.
  int send(const std::string& command, Json args = Json::object());
  // The whole answer line ({"id", "ok"} or {"id", "err"}); null when none came in time.
  Json wait_answer(int id, std::chrono::milliseconds limit = 60s);
  // send + wait_answer.
  Json call(const std::string& command, Json args = Json::object(), std::chrono::milliseconds limit = 60s);

  // Every event so far, in order: {"event": name, "payload": value}.
  std::vector<Json> events() const;
  std::vector<Json> events_named(const std::string& name) const;
  // How many events have come so far, without copying them.
  std::size_t event_count() const;
  // The first event (from the start) that matches; null when none came in time.
  Json wait_event(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit = 30s);

  // Ends the input and waits for the harness to exit; its exit status (-1 when it had to be killed).
  int finish(std::chrono::milliseconds limit = 30s);
  // Ends it as finish does, as a test's end does, and fails the test unless it exits with 0: a
  // harness that hangs, crashes or has a sanitizer report at its exit fails the test that ran it.
  void expect_clean_end();
  // Sends `signal` with the input still open and waits for the harness to exit; its wait status
  // (-1 when it had to be killed).
  int signal_and_wait(int signal, std::chrono::milliseconds limit = 30s);

  std::filesystem::path data_dir() const { return data_home_ / "com.rovuverazo.app"; }
  // What the harness and the servers it started wrote to standard error.
  std::string stderr_text() const;
  pid_t pid() const { return pid_; }

 private:
  void read_lines();
  // The wait status once the harness has exited, killing it after `limit`; -1 when killed.
  int wait_for_exit(std::chrono::milliseconds limit);

  std::filesystem::path data_home_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int next_id_ = 1;
  int exit_status_ = -1;
  bool finished_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<int, Json> answers_;
  std::vector<Json> events_;
  bool eof_ = false;
};

}  // namespace korvane::integration
