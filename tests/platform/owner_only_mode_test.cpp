/*
 * Sets a mode on a file or folder, calls restrict_to_owner and compares the mode on disk with the
 * reported change. The result has two layers: the outer one tells failure from success, the inner
 * one is empty when nothing had to change. The table covers modes that do and do not need
 * narrowing; the single tests cover a missing path, a refused change and a path that runs through
 * a file.
 */
#include "platform/owner_only_mode.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

// Takes the place of the mode-changing call and fails as chmod does, through errno and -1, so that
// the error path can be tested even as root.
int refuse_mode_change(const char*, mode_t) {
  errno = EPERM;
  return -1;
}

struct ModeCase {
  const char* name;
  bool folder;
  unsigned before;
  unsigned after;  // what the path holds afterwards
  // Whether a change is reported; if not, the call still succeeds but its inner value is empty.
  bool changed;
};

class OwnerOnlyModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OwnerOnlyModes, TakeAwayGroupAndOtherBitsOnly) {
  const ModeCase& c = GetParam();
  testing::TempFolder temp;
  const auto path = temp / "entry";
  if (c.folder) {
    std::filesystem::create_directory(path);
  } else {
    testing::write_file(path, "0123456789abcdef0123456789abcdef");
  }
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(c.before));
  // The system may drop a set-group-ID bit from a requested mode, so the starting mode is
  // confirmed before anything is concluded from it.
  ASSERT_EQ(testing::permission_bits(path), c.before);

  auto restricted = restrict_to_owner(path);
  ASSERT_TRUE(restricted) << restricted.error().message();
  EXPECT_EQ(testing::permission_bits(path), c.after);
  ASSERT_EQ(restricted->has_value(), c.changed);
  if (c.changed) {
    EXPECT_EQ((*restricted)->before, c.before);
    EXPECT_EQ((*restricted)->after, c.after);
  }
  if (!c.folder) {
    // All 32 bytes written above are still there: narrowing the mode does not truncate the file.
    EXPECT_EQ(testing::read_file(path).size(), 32u);
  }
}

// The expected mode is the old one masked with 0700: 0750 becomes 0700, 0602 becomes 0600, and
// 02770 loses its set-group-ID bit as well.
INSTANTIATE_TEST_SUITE_P(
    Platform, OwnerOnlyModes,
    ::testing::Values(ModeCase{"KeyFileReadableByAll", false, 0644, 0600, true},
                      ModeCase{"FolderOpenToAll", true, 0777, 0700, true},
                      ModeCase{"FolderReadableByGroup", true, 0750, 0700, true},
                      ModeCase{"FileWritableByOthersOnly", false, 0602, 0600, true},
                      // Nothing is granted: an owner who could not write still cannot.
                      ModeCase{"ReadOnlyForAll", false, 0444, 0400, true},
                      ModeCase{"SetIdBitsGoToo", true, 02770, 0700, true},
                      ModeCase{"PrivateFileStays", false, 0600, 0600, false},
                      ModeCase{"PrivateFolderStays", true, 0700, 0700, false},
                      ModeCase{"OwnerReadOnlyStays", false, 0400, 0400, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Even the parent folder is absent here, and that is still a success with no change to report.
TEST(OwnerOnlyMode, AMissingPathIsNothingToDo) {
  testing::TempFolder temp;
  auto restricted = restrict_to_owner(temp / "absent" / "master.key");
  ASSERT_TRUE(restricted);
  EXPECT_FALSE(restricted->has_value());
}

TEST(OwnerOnlyMode, AFailedChangeIsReportedAndLeavesTheModeAlone) {
  testing::TempFolder temp;
  testing::write_file(temp / "master.key", "k");
  std::filesystem::permissions(temp / "master.key", static_cast<std::filesystem::perms>(0644));
  auto restricted = restrict_to_owner(temp / "master.key", refuse_mode_change);
  ASSERT_FALSE(restricted);
  EXPECT_EQ(restricted.error(), std::errc::operation_not_permitted);
  EXPECT_EQ(testing::permission_bits(temp / "master.key"), 0644u);
  // A private file needs no change, so the refusal is never met.
  std::filesystem::permissions(temp / "master.key", static_cast<std::filesystem::perms>(0600));
  EXPECT_TRUE(restrict_to_owner(temp / "master.key", refuse_mode_change));
}

TEST(OwnerOnlyMode, AFolderThatCannotBeLookedIntoIsReported) {
  testing::TempFolder temp;
  testing::write_file(temp / "file", "x");
  // A regular file stands where a folder is needed, which is an error, unlike the absent folder
  // above.
  auto restricted = restrict_to_owner(temp / "file" / "master.key");
  ASSERT_FALSE(restricted);
  EXPECT_EQ(restricted.error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace korvane
