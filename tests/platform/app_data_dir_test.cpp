/*
 * Checks how the app's data folder is chosen from the environment and then created on disk. The
 * choosing tests pass a map-backed lookup instead of the real environment, so their results don't
 * depend on the machine. The creating tests work on real folders inside a temporary one and read
 * back the permission bits.
 */
#include "platform/app_data_dir.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

// The returned lookup owns the map, so a temporary can be passed. A name mapped to "" yields an
// empty string, not nullopt, which keeps "set but empty" apart from "unset".
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

struct ResolveCase {
  std::map<std::string, std::string> env;
  std::string expected;
};

TEST(DataDirResolve, ChoosesTheDataHomeThenTheHomeFolder) {
  // An empty or relative XDG_DATA_HOME counts as unset: "relative/data" with HOME "/home/u" gives
  // a path under /home/u/.local/share.
  const ResolveCase cases[] = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/com.rovuverazo.app"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.rovuverazo.app"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.rovuverazo.app"},
      {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.rovuverazo.app"},
  };
  for (const auto& c : cases) {
    auto dir = resolve_app_data_dir("com.rovuverazo.app", env_of(c.env));
    ASSERT_TRUE(dir.has_value()) << c.expected;
    EXPECT_EQ(dir->string(), c.expected);
  }
}

TEST(DataDirResolve, FailsWithoutDataHomeOrHome) {
  auto dir = resolve_app_data_dir("com.rovuverazo.app", env_of({}));
  ASSERT_FALSE(dir.has_value());
  EXPECT_NE(dir.error().find("HOME"), std::string::npos);
}

TEST(DataDirCreate, CreatesMissingFoldersOwnerOnlyAndAcceptsExistingOnes) {
  testing::TempFolder temp;
  const auto dir = temp / "share" / "com.rovuverazo.app";
  ASSERT_TRUE(create_private_directories(dir).has_value());
  EXPECT_EQ(testing::permission_bits(temp / "share"), 0700u);
  EXPECT_EQ(testing::permission_bits(dir), 0700u);
  // A second call on the finished path must succeed too.
  EXPECT_TRUE(create_private_directories(dir).has_value());
}

TEST(DataDirCreate, RefusesAFileInThePath) {
  testing::TempFolder temp;
  testing::write_file(temp / "file", "x");
  auto created = create_private_directories(temp / "file" / "sub");
  ASSERT_FALSE(created.has_value());
}

}  // namespace
}  // namespace korvane
