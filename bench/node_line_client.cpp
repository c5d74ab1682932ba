/*
 * Runs a Node script as a child process and exchanges lines with it over two pipes. The
 * constructor wires the pipes and spawns the child; after that, write feeds its input while read
 * blocks on its output until a JSON object or end of file arrives. Any failed setup leaves the
 * members at values that the other methods check, so nothing throws. The destructor closes the
 * pipes before it waits, since the closed input is what tells the script to end.
 */
#include "node_line_client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "support/node_process.hpp"

extern char** environ;

namespace korvane::bench {

using namespace std::chrono_literals;

NodeLineClient::NodeLineClient(const std::vector<std::string>& node_args) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  std::vector<std::string> args = {korvane::testing::node_program(), "--no-warnings"};
  args.insert(args.end(), node_args.begin(), node_args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of args, so args must not change between here and the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The proxy's and the HTTP client's sockets stay out of the child.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = ::fdopen(out[0], "r");
}

NodeLineClient::~NodeLineClient() {
  if (input_ >= 0) ::close(input_);
  if (output_) std::fclose(output_);
  if (pid_ <= 0) return;
  // Up to 100 polls 50 ms apart make the five seconds. If a poll reaps the child, the kill below
  // finds no such process and the second wait is skipped.
  for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
  if (::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
}

std::optional<korvane::Json> NodeLineClient::read() {
  if (!output_) return std::nullopt;
  char* line = nullptr;
  std::size_t size = 0;
  std::optional<korvane::Json> answer;
  while (!answer && ::getline(&line, &size, output_) > 0) {
    // With exceptions off, a line that is not JSON gives a value that is no object, so the loop
    // moves on.
    auto j = korvane::Json::parse(line, nullptr, false);
    if (j.is_object()) answer = std::move(j);
  }
  std::free(line);
  return answer;
}

std::optional<std::string> NodeLineClient::why_not_ready() {
  const auto ready = read();
  if (!ready) return "its process ended";
  if (ready->value("ready", false)) return std::nullopt;
  return ready->value("error", std::string("?"));
}

bool NodeLineClient::write(const std::string& line) {
  const std::string text = line + "\n";
  return input_ >= 0 && ::write(input_, text.data(), text.size()) == ssize_t(text.size());
}

}  // namespace korvane::bench
