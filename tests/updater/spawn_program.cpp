/*
 * Launches a program as a child through posix_spawn and returns at once with its pid, so waiting
 * for the child and reaping it are left to the caller.
 */
#include "updater/spawn_program.hpp"

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace korvane::testing {

pid_t spawn_program(const std::string& program, const std::vector<std::string>& arguments, const std::string& output) {
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order added, so descriptor 1 is already the output file when 2 is
  // copied from it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

}  // namespace korvane::testing
