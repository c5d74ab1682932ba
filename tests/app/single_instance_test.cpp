// A window's start on a data folder: it owns the folder, or it hands over to the process that
// does and has that one show its window, or it says why it can do neither.
#include "app/single_instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/instance_channel.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using korvane::testing::TempFolder;

constexpr auto kGenerous = 30s;  // never reached unless something is broken

// The folder held as its owner holds it; none when it could not be taken.
std::optional<FolderLock> own(const std::filesystem::path& dir) {
  auto claim = claim_data_folder(dir);
  if (!claim) return std::nullopt;
  return std::move(*claim);
}

TEST(SingleInstance, AFreeFolderIsCreatedPrivateAndTaken) {
  TempFolder home;
  const auto dir = home / "data" / "com.rovuverazo.app";
  auto claim = claim_data_folder_for_window(dir, kGenerous);
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_TRUE(claim->has_value());
  EXPECT_EQ(testing::permission_bits(dir), 0700u);
  auto again = claim_data_folder(dir);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().in_use);
  EXPECT_EQ(again.error().text, "another MCP Korvane is already using the data folder " + dir.string());
}

TEST(SingleInstance, AStartOnAFolderInUseHasTheOwnerShowItsWindow) {
  TempFolder dir;
  auto owner = own(dir.path());
  ASSERT_TRUE(owner.has_value());
  auto channel = InstanceChannel::open(dir.path());
  ASSERT_TRUE(channel.has_value());
  std::atomic<int> presented = 0;
  (*channel)->serve([&] { ++presented; });

  auto claim = claim_data_folder_for_window(dir.path(), kGenerous);
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_FALSE(claim->has_value());  // handed over
  EXPECT_EQ(presented.load(), 1);
}

// The owner's window has closed and it no longer answers, but it still holds the folder while its
// servers stop: the start waits for the folder instead of failing.
TEST(SingleInstance, AStartRightAfterTheOwnersWindowClosedTakesTheFolderOnceItIsFree) {
  TempFolder dir;
  auto owner = own(dir.path());
  ASSERT_TRUE(owner.has_value());
  std::thread ending([&] {
    std::this_thread::sleep_for(200ms);
    owner.reset();  // the owner's process ends
  });
  auto claim = claim_data_folder_for_window(dir.path(), kGenerous);
  ending.join();
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_TRUE(claim->has_value());
}

TEST(SingleInstance, AnOwnerWithoutAWindowIsNamedWithTheReason) {
  TempFolder dir;
  auto owner = own(dir.path());  // as a harness holds it: no channel
  ASSERT_TRUE(owner.has_value());
  auto claim = claim_data_folder_for_window(dir.path(), 300ms);
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error(), "another MCP Korvane is already using the data folder " + dir.path().string() +
                               ", and its window did not come to the front: it does not listen for requests: "
                               "Connection refused (os error 111)");
}

TEST(SingleInstance, AFolderThatCannotBeMadeIsRefusedWithTheSystemsReason) {
  TempFolder home;
  testing::write_file(home / "file", "");
  const auto dir = home / "file" / "com.rovuverazo.app";
  auto claim = claim_data_folder_for_window(dir, kGenerous);
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error(), "cannot create the data folder " + dir.string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace korvane
