#include "platform/folder_lock.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <optional>

#include "support/files.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace korvane {
namespace {

using korvane::testing::TempFolder;

// The lock, or none when it could not be taken.
std::optional<FolderLock> take(const std::filesystem::path& file) {
  auto lock = FolderLock::acquire(file);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

TEST(FolderLock, IsHeldByOneTakerAtATimeAndFreeAgainOnceReleased) {
  TempFolder folder;
  const auto file = folder / "instance.lock";
  auto first = take(file);
  ASSERT_TRUE(first.has_value());

  // Every take opens the file anew, as another process does.
  auto second = FolderLock::acquire(file);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().failure, FolderLock::Failure::HeldElsewhere);

  first.reset();
  auto third = take(file);
  EXPECT_TRUE(third.has_value());
  // Nothing is ever written into it; only the owner can read it.
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  EXPECT_EQ(testing::permission_bits(file), 0600u);
}

// A child process started while the lock is held does not inherit it: once its parent lets go,
// the folder is free although the child still runs.
TEST(FolderLock, AChildProcessDoesNotKeepTheLock) {
  TempFolder folder;
  const auto file = folder / "instance.lock";
  auto held = take(file);
  ASSERT_TRUE(held.has_value());

  pid_t child = 0;
  char program[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {program, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);

  held.reset();
  auto again = take(file);
  EXPECT_TRUE(again.has_value()) << "the child kept the folder locked";

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(FolderLock, TellsWhetherItsFileIsStillInPlace) {
  testing::TempFolder folder;
  const auto file = folder / "instance.lock";
  auto lock = take(file);
  ASSERT_TRUE(lock.has_value());
  EXPECT_TRUE(lock->holds(file));
  std::filesystem::remove(file);
  EXPECT_FALSE(lock->holds(file));
  auto other = take(file);  // a new file by the same name is no longer this lock's
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(lock->holds(file));
  EXPECT_TRUE(other->holds(file));
}

TEST(FolderLock, AFolderThatIsNotThereCannotBeLocked) {
  TempFolder folder;
  auto lock = FolderLock::acquire(folder / "missing" / "instance.lock");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().failure, FolderLock::Failure::Unavailable);
  EXPECT_EQ(lock.error().os_error, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace korvane
