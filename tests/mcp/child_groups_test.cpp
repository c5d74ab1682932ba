#include "mcp_client/child_groups.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mcp_client/stdio_transport.hpp"
#include "mcp_test_support.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

const ChildCommand kCat{"/bin/cat", "cat", {}, {}};

// A shell that sets its traps, starts a helper in its group, writes the helper's pid to
// `pid_file` and then runs `rest`: once the file is there, the traps are set.
ChildCommand shell_with_helper(const std::filesystem::path& pid_file, const std::string& traps, const std::string& rest) {
  const std::string file = pid_file.string();
  return {"/bin/sh", "sh", {"-c", traps + " sleep 1000 & echo $! > " + file + ".part && mv " + file + ".part " + file + "; " + rest}, {}};
}

pid_t helper_pid(const std::filesystem::path& pid_file) {
  pid_t helper = 0;
  if (testing::eventually([&] { return std::filesystem::exists(pid_file); })) std::ifstream(pid_file) >> helper;
  return helper;
}

TEST(ChildGroups, AFullTableRefusesTheSpawnAndAReapedChildFreesItsSlot) {
  Runtime runtime;
  std::vector<ChildGroupEntry> taken;
  for (std::size_t i = 0; i + 1 < kMaxChildGroups; ++i) {
    auto entry = ChildGroupEntry::reserve();
    ASSERT_TRUE(entry) << entry.error();
    taken.push_back(std::move(*entry));
  }
  auto child = spawn_stdio_child(runtime.executor(), kCat);
  ASSERT_TRUE(child) << child.error().text;

  const auto refused = spawn_stdio_child(runtime.executor(), kCat);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "too many local servers are running (1024)");
  EXPECT_FALSE(refused.error().not_found);

  run_on(runtime, child->transport->close());
  EXPECT_TRUE(process_gone(child->pid));
  auto again = spawn_stdio_child(runtime.executor(), kCat);
  ASSERT_TRUE(again) << again.error().text;
  run_on(runtime, again->transport->close());
}

TEST(ChildGroups, OnlyTheFirstForgetOwesTheReaping) {
  auto entry = ChildGroupEntry::reserve();
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_FALSE(entry->holds());
  constexpr pid_t kNoSuchGroup = 0x7ffffff0;  // above any pid_max
  entry->hold(kNoSuchGroup);
  EXPECT_TRUE(entry->holds());
  ChildGroupEntry moved = std::move(*entry);
  EXPECT_FALSE(entry->holds());
  EXPECT_FALSE(entry->forget());
  EXPECT_TRUE(moved.holds());
  EXPECT_TRUE(moved.forget());
  EXPECT_FALSE(moved.holds());
  EXPECT_FALSE(moved.forget());

  auto unused = ChildGroupEntry::reserve();
  ASSERT_TRUE(unused);
  EXPECT_FALSE(unused->forget()) << "a slot whose child never started owes nothing";
}

struct CloseCase {
  const char* name;
  const char* traps;
  const char* rest;  // what the server does once its helper runs
};

// Whatever the server does at the end of its input, the close returns with it reaped (no zombie)
// and with what it started in its group gone.
TEST(ChildEnd, ACloseReapsTheChildAndEndsItsGroup) {
  const CloseCase cases[] = {
      {"ends with its input", "", "exec cat"},
      {"ignores the end of its input and SIGTERM", "trap '' TERM;", "exec sleep 1000"},
  };
  StdioOptions options;
  options.exit_grace = std::chrono::milliseconds(200);
  Runtime runtime;
  for (const auto& c : cases) {
    testing::TempFolder folder;
    auto child = spawn_stdio_child(runtime.executor(), shell_with_helper(folder / "helper", c.traps, c.rest), options);
    ASSERT_TRUE(child) << c.name << ": " << child.error().text;
    const pid_t helper = helper_pid(folder / "helper");
    ASSERT_GT(helper, 0) << c.name;
    run_on(runtime, child->transport->close());
    EXPECT_FALSE(testing::process_exists(child->pid)) << c.name;
    EXPECT_TRUE(process_gone(helper)) << c.name;  // not our child: reaped by whoever adopted it
  }
}

// A transport let go of without a close still ends its child, which the event loop then reaps.
TEST(ChildEnd, ATransportDroppedWithoutACloseEndsAndReapsItsChild) {
  Runtime runtime;
  testing::TempFolder folder;
  auto child = spawn_stdio_child(runtime.executor(), shell_with_helper(folder / "helper", "", "exec sleep 1000"));
  ASSERT_TRUE(child) << child.error().text;
  const pid_t helper = helper_pid(folder / "helper");
  ASSERT_GT(helper, 0);
  const pid_t pid = child->pid;
  child->transport.reset();
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(process_gone(helper));
}

// The end of every group (here for a restart, which refuses new children only meanwhile) sends
// SIGTERM, and kills a server that ignores it once the grace has passed; either way it returns
// with each child reaped, and a transport's close afterwards finds nothing left to do.
TEST(ChildEnd, EndingTheGroupsTerminatesEachAndKillsWhatIgnoresIt) {
  Runtime runtime;
  testing::TempFolder folder;
  const auto marker = folder / "terminated";
  const std::string on_term = "trap 'echo > " + marker.string() + "; exit 0' TERM;";
  auto polite = spawn_stdio_child(runtime.executor(), shell_with_helper(folder / "polite", on_term, "wait"));
  auto stubborn =
      spawn_stdio_child(runtime.executor(), shell_with_helper(folder / "stubborn", "trap '' TERM;", "exec sleep 1000"));
  ASSERT_TRUE(polite) << polite.error().text;
  ASSERT_TRUE(stubborn) << stubborn.error().text;
  // Both have set their traps before the signal comes.
  ASSERT_GT(helper_pid(folder / "polite"), 0);
  ASSERT_GT(helper_pid(folder / "stubborn"), 0);

  end_child_groups_for_restart();
  EXPECT_FALSE(testing::process_exists(polite->pid));
  EXPECT_FALSE(testing::process_exists(stubborn->pid));
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the polite server was asked to end, not killed";
  run_on(runtime, polite->transport->close());
  run_on(runtime, stubborn->transport->close());

  auto after = spawn_stdio_child(runtime.executor(), kCat);  // new children are welcome again
  ASSERT_TRUE(after) << after.error().text;
  run_on(runtime, after->transport->close());
}

}  // namespace
}  // namespace korvane
