#include "mcp/child_groups.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "mcp/stdio_transport.hpp"
#include "mcp_test_support.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

const ChildCommand kCat{"/bin/cat", "cat", {}, {}};

TEST(ChildGroups, AFullTableRefusesTheSpawnAndAReapedChildFreesItsSlot) {
  Runtime runtime(2);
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

}  // namespace
}  // namespace korvane
