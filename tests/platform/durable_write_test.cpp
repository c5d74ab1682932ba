/*
 * Runs replace_file_durably, StagedFile and create_file_durably on real files, with a fresh folder
 * for each test. The replace tests pass the target and the temporary path separately, then look at
 * both names, since a failure must leave the old content under the first and nothing of its own
 * under the second. The create tests expect a name already taken to come back as an outcome rather
 * than an error.
 */
#include "platform/durable_write.hpp"

#include <gtest/gtest.h>

#include "platform/os_error.hpp"
#include "platform/small_disk.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

using testing::permission_bits;
using testing::read_file;
using testing::write_file;

TEST(DataDirDurableReplace, WritesThroughTheTemporaryFileWithOwnerOnlyMode) {
  testing::TempFolder temp;
  const auto target = temp / "state.json";
  const auto tmp = temp / "state.json.tmp";
  write_file(target, "old");
  ASSERT_TRUE(replace_file_durably(target, tmp, "new content").has_value());
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_FALSE(std::filesystem::exists(tmp));
  EXPECT_EQ(permission_bits(target), 0600u);
}

TEST(DataDirDurableReplace, NarrowsTheModeOfALeftoverTemporaryFile) {
  testing::TempFolder temp;
  write_file(temp / "f.tmp", "leftover");
  // The mode given to open applies to a newly created file only, so a leftover at 0644 would stay
  // readable by others, and be renamed that way, unless its mode is set explicitly.
  std::filesystem::permissions(temp / "f.tmp", std::filesystem::perms(0644));
  ASSERT_TRUE(replace_file_durably(temp / "f", temp / "f.tmp", "x").has_value());
  EXPECT_EQ(permission_bits(temp / "f"), 0600u);
}

TEST(DataDirDurableReplace, AnUnwritableTemporaryPathLeavesTheTargetWhole) {
  testing::TempFolder temp;
  const auto target = temp / "state.json";
  write_file(target, "old");
  // A folder under the temporary name cannot be opened for writing even by root, whom permission
  // bits would not stop.
  std::filesystem::create_directory(temp / "state.json.tmp");
  auto replaced = replace_file_durably(target, temp / "state.json.tmp", "new");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(os_error_text(replaced.error()), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(target), "old");
}

// A failed write takes its temporary file with it, so the room it took is free for the next write
// (the undo of the change, say): a rename that cannot replace the target, a staged file that is
// dropped uncommitted, and a write that runs out of disk.
TEST(DataDirDurableReplace, NoFailedOrDroppedWriteLeavesItsTemporaryFile) {
  testing::TempFolder temp;
  const auto target = temp / "state.json";
  const auto tmp = temp / "state.json.tmp";
  // A file cannot be renamed over a folder, so this write gets as far as its last step and fails
  // there.
  std::filesystem::create_directories(target / "in-the-way");
  auto replaced = replace_file_durably(target, tmp, "new");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_FALSE(std::filesystem::exists(tmp));

  write_file(temp / "kept", "old");
  {
    // The inner block ends the staged file's life without a commit, so its destructor has to
    // remove the temporary file.
    auto staged = StagedFile::write(temp / "kept", temp / "kept.tmp", "new");
    ASSERT_TRUE(staged.has_value());
    EXPECT_TRUE(std::filesystem::exists(temp / "kept.tmp"));
  }
  EXPECT_FALSE(std::filesystem::exists(temp / "kept.tmp"));
  EXPECT_EQ(read_file(temp / "kept"), "old");

  testing::SmallDisk disk(16 * testing::SmallDisk::kPage);
  // The skip leaves the test at this point; the two cases above have already been checked without
  // root.
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  write_file(disk / "file", "old");
  ASSERT_TRUE(disk.leave_free_pages(2));
  // Five pages, 20480 bytes, do not fit into the two left free, so the write itself fails rather
  // than the open.
  auto full = replace_file_durably(disk / "file", disk / "file.tmp", std::string(5 * testing::SmallDisk::kPage, 'x'));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(os_error_text(full.error()), "No space left on device (os error 28)");
  EXPECT_FALSE(std::filesystem::exists(disk / "file.tmp"));
  EXPECT_EQ(disk.free_pages(), 2u);
  EXPECT_EQ(read_file(disk / "file"), "old");
}

TEST(DataDirDurableCreate, CreatesOnceAndNeverReplaces) {
  testing::TempFolder temp;
  const auto key = temp / "master.key";
  auto first = create_file_durably(key, "first");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, CreateOutcome::Created);
  EXPECT_EQ(permission_bits(key), 0600u);
  auto second = create_file_durably(key, "second");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, CreateOutcome::AlreadyExists);
  EXPECT_EQ(read_file(key), "first");
  // Only the file itself remains: the private temporary names are gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), std::filesystem::directory_iterator()), 1);
}

TEST(DataDirDurableCreate, ADanglingSymbolicLinkCountsAsExisting) {
  testing::TempFolder temp;
  // A check that follows links would find nothing here, and a creation that follows them would
  // make the file "elsewhere".
  std::filesystem::create_symlink(temp / "elsewhere", temp / "master.key");
  auto created = create_file_durably(temp / "master.key", "key");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(*created, CreateOutcome::AlreadyExists);
  EXPECT_FALSE(std::filesystem::exists(temp / "elsewhere"));
}

}  // namespace
}  // namespace korvane
