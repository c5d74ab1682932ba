// One program per data folder: a second harness on a folder in use leaves at once with an error
// naming the folder and touches nothing there, so neither overwrites what the other saved; the
// folder is free again once its owner has ended, however it ended.
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <algorithm>
#include <map>

#include "integration/records_support.hpp"
#include "platform/folder_lock.hpp"
#include "support/process_watch.hpp"

namespace korvane::integration {
namespace {

using korvane::testing::kill_if_running;

using IntegrationSingleInstance = IntegrationTest;

struct FileMark {
  std::string bytes;
  std::filesystem::file_time_type written;
  bool operator==(const FileMark&) const = default;
};

// The files directly in the data folder with their bytes and times of writing. The owner's log
// files (in "logs") are left out: its writer thread may still be adding its own lines.
std::map<std::string, FileMark> folder_marks(const std::filesystem::path& dir) {
  std::map<std::string, FileMark> marks;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    marks[entry.path().filename().string()] = {read_file(entry.path()), entry.last_write_time()};
  }
  return marks;
}

// Everything under `dir`, as paths relative to it.
std::vector<std::string> everything_under(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(std::filesystem::relative(entry.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> server_names(HarnessSession& session) {
  std::vector<std::string> names;
  for (const auto& server : ok_value(session.call("servers_list"))) names.push_back(server.value("name", ""));
  return names;
}

TEST_F(IntegrationSingleInstance, ASecondHarnessOnAFolderInUseLeavesAndTheFirstKeepsItsData) {
  auto& first = harness();
  add_stdio_server("Kept", "node", {"server.js"});
  const auto dir = first.data_dir();
  const auto before = folder_marks(dir);
  ASSERT_TRUE(before.contains("app_state.json"));

  HarnessSession second(data_home_);
  EXPECT_EQ(second.finish(), 1);
  EXPECT_NE(second.stderr_text().find("mcp-korvane: another MCP Korvane is already using the data folder " +
                                      dir.string() + "\n"),
            std::string::npos)
      << second.stderr_text();
  EXPECT_EQ(folder_marks(dir), before) << "the second harness wrote into the data folder";

  // The first goes on as it was, and what it saves after that is what the next start finds.
  add_stdio_server("Later", "node", {"server.js"});
  EXPECT_EQ(server_names(first), (std::vector<std::string>{"Kept", "Later"}));
  restart_harness();
  EXPECT_EQ(server_names(harness()), (std::vector<std::string>{"Kept", "Later"}));
}

// Held by another process from its first moment, the folder gets nothing from a harness that
// finds it in use: no state, installation id, master key, crash-report folder or log.
TEST_F(IntegrationSingleInstance, AHarnessThatFindsTheFolderInUseWritesNothingThere) {
  const auto dir = data_home_ / "com.rovuverazo.app";
  std::filesystem::create_directories(dir);
  auto owner = FolderLock::acquire(dir / "instance.lock");  // as the owning program holds it
  ASSERT_TRUE(owner.has_value());

  HarnessSession refused(data_home_);
  EXPECT_EQ(refused.finish(), 1);
  EXPECT_NE(refused.stderr_text().find("already using the data folder " + dir.string()), std::string::npos)
      << refused.stderr_text();
  EXPECT_EQ(everything_under(dir), std::vector<std::string>{"instance.lock"});
  EXPECT_EQ(std::filesystem::file_size(dir / "instance.lock"), 0u);
}

struct OwnerEnd {
  const char* name;
  int signal;  // 0: the end of its input
};

class SingleInstanceOwnerEnd : public IntegrationTest, public ::testing::WithParamInterface<OwnerEnd> {};

// The lock dies with its process, even one killed outright with a local server still running,
// which does not hold it either.
TEST_P(SingleInstanceOwnerEnd, TheFolderIsFreeAgainOnceItsOwnerHasEnded) {
  const OwnerEnd end = GetParam();
  const auto pid_file = data_home_ / "stubborn.pids";
  add_stdio_server("Stubborn", node_program(),
                   {(source_dir() / "tests/mcp/peers/raw_server.mjs").string(), "stubborn", pid_file.string()});
  auto& first = harness();
  const std::string id = ok_value(first.call("servers_list"))[0]["id"];
  ASSERT_EQ(ok_value(first.call("server_connect", {{"id", id}})), nullptr);
  pid_t server = 0;
  pid_t helper = 0;
  std::ifstream(pid_file) >> server >> helper;

  if (end.signal == 0) {
    EXPECT_EQ(first.finish(), 0);
  } else {
    const int status = first.signal_and_wait(end.signal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.signal) << status;
  }

  restart_harness();
  EXPECT_EQ(server_names(harness()), std::vector<std::string>{"Stubborn"}) << harness().stderr_text();
  harness().expect_clean_end();
  kill_if_running(server);
  kill_if_running(helper);
}

INSTANTIATE_TEST_SUITE_P(Harness, SingleInstanceOwnerEnd,
                         ::testing::Values(OwnerEnd{"EndOfInput", 0}, OwnerEnd{"Sigkill", SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane::integration
