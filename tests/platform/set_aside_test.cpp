/*
 * Moves a file out of the way with set_aside_file and follows where it lands. The returned path
 * matters to a caller, because the requested backup name may already be taken.
 */
#include "platform/set_aside.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

using testing::read_file;
using testing::write_file;

TEST(DataDirSetAside, UsesTheBackupNameThenNumberedNamesWithoutDestroyingAnything) {
  testing::TempFolder temp;
  const auto file = temp / "app_state.json";
  const auto backup = temp / "app_state.json.bak";
  const std::string expected[] = {"app_state.json.bak", "app_state.json.bak.1", "app_state.json.bak.2"};
  for (int round = 0; round < 3; ++round) {
    // The round number in the content shows which move produced which backup: round 1 finds .bak
    // taken and lands in .bak.1, leaving "bad 0" untouched.
    write_file(file, "bad " + std::to_string(round));
    auto moved = set_aside_file(file, backup);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->filename().string(), expected[round]);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  EXPECT_EQ(read_file(backup), "bad 0");
  EXPECT_EQ(read_file(temp / "app_state.json.bak.1"), "bad 1");
  EXPECT_EQ(read_file(temp / "app_state.json.bak.2"), "bad 2");
}

TEST(DataDirSetAside, AMissingFileIsAnError) {
  testing::TempFolder temp;
  auto moved = set_aside_file(temp / "absent", temp / "absent.bak");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace korvane
