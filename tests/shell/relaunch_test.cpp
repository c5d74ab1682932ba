/*
 * Starts the helper program, waits for it to restart itself and end, then uses the pid it wrote to
 * check that its child server is gone.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/process_watch.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace korvane {
namespace {

TEST(Relaunch, AChildServerDoesNotOutliveTheRestart) {
  const testing::TempFolder folder;
  const auto pid_file = folder / "server.pid";
  std::string program = KORVANE_RELAUNCH_CHILD;
  std::string file = pid_file.string();
  char* argv[] = {program.data(), file.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // In the helper only the restarted run returns 0; the first start returns 2, 3 or 4 when
  // something fails.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the new start ran";

  pid_t server = 0;
  std::ifstream(pid_file) >> server;
  // A missing or empty file leaves 0, which names no single process to check or kill.
  ASSERT_GT(server, 0);
  EXPECT_TRUE(korvane::testing::process_gone(server));
  korvane::testing::kill_if_running(server);
}

}  // namespace
}  // namespace korvane
