#include "platform/set_aside.hpp"

#include <gtest/gtest.h>

#include "platform/temp_folder.hpp"

namespace korvane {
namespace {

using testing::read_bytes;
using testing::write_bytes;

TEST(DataDirSetAside, UsesTheBackupNameThenNumberedNamesWithoutDestroyingAnything) {
  testing::TempFolder temp;
  const auto file = temp / "app_state.json";
  const auto backup = temp / "app_state.json.bak";
  const std::string expected[] = {"app_state.json.bak", "app_state.json.bak.1", "app_state.json.bak.2"};
  for (int round = 0; round < 3; ++round) {
    write_bytes(file, "bad " + std::to_string(round));
    auto moved = set_aside_file(file, backup);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->filename().string(), expected[round]);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  EXPECT_EQ(read_bytes(backup), "bad 0");
  EXPECT_EQ(read_bytes(temp / "app_state.json.bak.1"), "bad 1");
  EXPECT_EQ(read_bytes(temp / "app_state.json.bak.2"), "bad 2");
}

TEST(DataDirSetAside, AMissingFileIsAnError) {
  testing::TempFolder temp;
  auto moved = set_aside_file(temp / "absent", temp / "absent.bak");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace korvane
