/*
 * Pins down how a command name becomes a path to run, and what the user reads when that fails. The
 * search rules run against a fixed set of paths through a probe callback, so they need no disk.
 * The last test repeats the lookup on real files, where the execute bit and the file type decide.
 * A name that cannot be resolved comes back unchanged, never as an empty result or an error, so a
 * failed lookup shows up as output equal to input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <sys/stat.h>

#include "mcp_client/command_resolve.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

struct ResolveCase {
  const char* command;
  // Absent and empty differ: nullopt falls back to inherited_path, while "" is a given path with
  // nothing in it. So "npx" with "" stays "npx" although /usr/bin/npx is in the set.
  std::optional<const char*> search_path;
  const char* inherited_path;
  const char* expected;
};

TEST(CommandResolve, FollowsTheSearchRules) {
  const std::set<std::string> executables = {"/usr/bin/npx", "/opt/tools/npx", "/opt/tools/server.py",
                                             "/home/u/bin/uvx", "/rel/.hidden"};
  auto probe = [&](const std::string& path) { return executables.contains(path); };
  const ResolveCase cases[] = {
      {"npx", std::nullopt, "/usr/bin:/opt/tools", "/usr/bin/npx"},
      {"npx", std::nullopt, "/opt/tools:/usr/bin", "/opt/tools/npx"},
      // A given search path replaces the inherited one.
      {"npx", "/opt/tools", "/usr/bin", "/opt/tools/npx"},
      {"uvx", "/nowhere", "/home/u/bin", "uvx"},
      // Empty and relative entries (the current folder) are never searched.
      {"npx", std::nullopt, ":.:bin:/usr/bin", "/usr/bin/npx"},
      {"npx", std::nullopt, "::", "npx"},
      {"npx", "", "/usr/bin", "npx"},
      // A trailing slash on an entry is fine.
      {"uvx", std::nullopt, "/home/u/bin/", "/home/u/bin/uvx"},
      // Names with dots are searched like any other name.
      {"server.py", std::nullopt, "/opt/tools", "/opt/tools/server.py"},
      {".hidden", std::nullopt, "/rel", "/rel/.hidden"},
      // A path is used as it is.
      {"/opt/tools/npx", std::nullopt, "/usr/bin", "/opt/tools/npx"},
      {"./npx", std::nullopt, "/usr/bin", "./npx"},
      {"bin/npx", std::nullopt, "/usr/bin", "bin/npx"},
      // Not found: unchanged.
      {"missing", std::nullopt, "/usr/bin:/opt/tools", "missing"},
      {"C:\\tools\\node", std::nullopt, "/usr/bin", "C:\\tools\\node"},
      {"", std::nullopt, "/usr/bin", ""},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> search;
    // Assigned only when present, so that a missing search path stays nullopt and does not turn
    // into an empty one.
    if (c.search_path) search = *c.search_path;
    EXPECT_EQ(resolve_command_in(c.command, search, c.inherited_path, probe), c.expected)
        << "command " << c.command << " inherited " << c.inherited_path;
  }
}

TEST(CommandResolve, NotFoundMessagesCarryInstallHints) {
  // Starts with the quote that closes the command name; the opening one is added in the loop.
  const std::string base_tail = "\" was not found. Make sure it's installed and available on your PATH.";
  struct Case {
    const char* command;
    // Null means that the message ends after the base text, with no parentheses.
    const char* hint;
  } cases[] = {
      {"npx", "npx, npm and node come with Node.js \u2014 install it from https://nodejs.org/"},
      {"node", "npx, npm and node come with Node.js \u2014 install it from https://nodejs.org/"},
      {"  UVX ", "uvx comes with uv \u2014 install it from https://docs.astral.sh/uv/"},
      {"uv", "uvx comes with uv \u2014 install it from https://docs.astral.sh/uv/"},
      {"Python3", "install Python from https://www.python.org/"},
      {"pipx", "install Python from https://www.python.org/"},
      {"bunx", "install Bun from https://bun.sh/"},
      {"\u00A0deno\u3000", "install Deno from https://deno.com/"},
      {"C:\\tools\\node", nullptr},
      {"/usr/local/bin/npx", nullptr},
      {"npx2", nullptr},
  };
  for (const auto& c : cases) {
    // The command is quoted as it was typed: "  UVX " keeps its blanks and capitals in the
    // message, although both are ignored when its hint is looked up.
    std::string expected = std::string("Command \"") + c.command + base_tail;
    if (c.hint) expected += std::string(" (") + c.hint + ")";
    EXPECT_EQ(command_not_found_message(c.command), expected);
  }
  // The connect hint for missing commands must not fire on our own wording.
  EXPECT_EQ(command_not_found_message("npx").find("os error 2"), std::string::npos);
}

TEST(CommandResolve, ProbesRealFiles) {
  const testing::TempFolder folder;
  const auto& dir = folder.path();
  // Directories normally carry execute bits too, so a check of the mode alone would take "sub" for
  // a program.
  std::filesystem::create_directories(dir / "sub");
  auto make_file = [&](const std::string& name, bool executable) {
    // The temporary stream is closed at the end of this statement; the mode is then set
    // explicitly, so the umask has no say in it.
    std::ofstream(dir / name) << "#!/bin/sh\n";
    ::chmod((dir / name).c_str(), executable ? 0755 : 0644);
  };
  make_file("tool", true);
  make_file("plain", false);
  EXPECT_TRUE(is_executable_file((dir / "tool").string()));
  EXPECT_FALSE(is_executable_file((dir / "plain").string()));
  EXPECT_FALSE(is_executable_file((dir / "sub").string()));
  EXPECT_FALSE(is_executable_file((dir / "absent").string()));
  // The first entry does not exist, so the search has to carry on past it to reach the folder.
  const std::string search = "/nonexistent:" + dir.string();
  EXPECT_EQ(resolve_command("tool", search), (dir / "tool").string());
  EXPECT_EQ(resolve_command("plain", search), "plain");
  EXPECT_EQ(resolve_command("sub", search), "sub");
}

}  // namespace
}  // namespace korvane
