/*
 * Checks what the main window's capability lets the page do: which command names it may call and
 * which addresses the opener takes, with the glob matcher tried on its own. The first two tests
 * each take a fresh capability and run a table of inputs and expected verdicts through one call,
 * printing the input on a mismatch. The table rows are independent, so their order is free.
 */
#include <gtest/gtest.h>

#include "config/capability.hpp"

namespace korvane {
namespace {

TEST(ShellCapability, ApplicationCommandsNeedNoEntryPluginCommandsDo) {
  const Capability capability = main_window_capability();
  EXPECT_EQ(capability.window, "main");
  // The grant is by whole name, not by plugin: opener|open_url passes while opener|open_path does
  // not. The same name with a trailing space is refused, so nothing is trimmed before the
  // comparison.
  const std::pair<const char*, bool> cases[] = {
      {"servers_list", true},
      {"tool_call", true},
      {"plugin:opener|open_url", true},
      {"plugin:opener|reveal_item_in_dir", true},
      {"plugin:updater|check", true},
      {"plugin:updater|download", true},
      {"plugin:updater|install", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:window-state|filename", true},
      {"plugin:window-state|restore_state", true},
      {"plugin:window-state|save_window_state", true},
      {"plugin:process|restart", true},
      {"plugin:window|inner_size", true},
      {"plugin:window|set_title", false},
      {"plugin:window|close", false},
      {"plugin:window|set_size", false},
      {"plugin:process|exit", false},
      {"plugin:opener|open_path", false},
      {"plugin:shell|execute", false},
      {"plugin:fs|read_file", false},
      {"plugin:opener|open_url ", false},
      {"plugin:", false},
  };
  for (auto [command, allowed] : cases) EXPECT_EQ(capability_allows(capability, command), allowed) << command;
  EXPECT_EQ(command_not_allowed("plugin:window|set_title"),
            "plugin:window|set_title not allowed by the capability of this window");
}

TEST(ShellOpenerScope, OnlyMailTelephoneAndWebAddresses) {
  const Capability capability = main_window_capability();
  // The scheme matches in either case, but https:example.com fails for want of the slashes. A line
  // break refuses an address whose beginning would pass.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/docs", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://Example.com", true},
      {"mailto:support@example.com", true},
      {"tel:+15551234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"korvane://localhost/index.html", false},
      {"ftp://example.com", false},
      {"smb://server/share", false},
      {"https:example.com", false},
      {"/relative/path", false},
      {"", false},
      {"https://example.com/\nsecond", false},
  };
  for (auto [url, allowed] : cases) EXPECT_EQ(opener_allows_url(capability, url), allowed) << url;
}

TEST(ShellOpenerScope, GlobStarMatchesAnyRun) {
  EXPECT_TRUE(glob_matches("a*c", "abbbc"));
  EXPECT_TRUE(glob_matches("*", ""));
  EXPECT_TRUE(glob_matches("a*b*c", "a-b-x-c"));
  // The pattern has to cover the whole text: the star takes b, c matches c, and the d left over
  // makes it fail.
  EXPECT_FALSE(glob_matches("a*c", "abcd"));
  EXPECT_FALSE(glob_matches("abc", "ab"));
}

}  // namespace
}  // namespace korvane
