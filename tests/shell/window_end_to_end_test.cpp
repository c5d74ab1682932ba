// The real program in a real window under a virtual X server: the page's calls reach the core's
// dispatcher and their answers and events come back. The program runs the probe script of this
// folder (through the environment variable only tests set) and prints its result.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/temp_folder.hpp"

namespace {

using nlohmann::json;

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct ProbeRun {
  std::string output;
  std::optional<json> result;
  int status = -1;
};

ProbeRun run_probe(const korvane::testing::TempFolder& folder) {
  const std::string program = std::string(KORVANE_BINARY_DIR) + "/bin/mcp-korvane";
  const std::string probe = std::string(KORVANE_FIXTURE_ASSETS) + "/../window_probe.js";
  // A private data folder and home; no session bus, so the master key takes its file fallback;
  // software rendering, since the virtual display has no GPU.
  const std::string command =
      "env XDG_DATA_HOME=" + shell_quote((folder.path() / "data").string()) +
      " HOME=" + shell_quote((folder.path() / "home").string()) +
      " XDG_RUNTIME_DIR=" + shell_quote(folder.path().string()) +
      " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1"
      " KORVANE_TEST_PROBE_FILE=" + shell_quote(probe) +
      " timeout 240 xvfb-run -a -s '-screen 0 1920x1080x24' " + shell_quote(program) + " 2>&1";
  ProbeRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    run.output += line;
    constexpr std::string_view kMarker = "KORVANE_PROBE_RESULT ";
    if (line.starts_with(kMarker)) run.result = json::parse(line.substr(kMarker.size()), nullptr, false);
  }
  run.status = ::pclose(pipe);
  return run;
}

TEST(ShellWindowEndToEnd, PageCallsReachTheCoreAndAnswersAndEventsComeBack) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  korvane::testing::TempFolder folder;
  std::filesystem::create_directories(folder.path() / "home");
  const ProbeRun run = run_probe(folder);
  ASSERT_TRUE(run.result && run.result->is_object()) << run.output;
  const json& out = *run.result;

  EXPECT_EQ(out["info"]["name"], "MCP Korvane") << out.dump();
  EXPECT_EQ(out["info"]["version"], "1.0.2");
  EXPECT_EQ(out["prefsIsObject"], true);
  EXPECT_EQ(out["refused"], "plugin:window|set_title not allowed by the capability of this window");
  EXPECT_EQ(out["unknown"], "Command no_such_command not found");
  EXPECT_EQ(out["scope"], "Not allowed to open url file:///etc/passwd");
  EXPECT_TRUE(out["badArgs"].is_string() && !out["badArgs"].get<std::string>().empty());
  EXPECT_EQ(out["stateFile"], ".window-state.json");
  EXPECT_EQ(out["size"], json::array({1280, 800}));
  EXPECT_EQ(out["origin"], "korvane://localhost");
  EXPECT_TRUE(out["connectError"].is_string());
  EXPECT_EQ(out["events"], json::array({"connecting", "error"}));
  EXPECT_EQ(out["pageStatus"], 200);
  EXPECT_EQ(out["missingStatus"], 404);
  EXPECT_TRUE(out["policy"].get<std::string>().find("script-src 'self' 'sha256-") != std::string::npos)
      << out["policy"];
  EXPECT_EQ(out["evalBlocked"], true);
  EXPECT_EQ(out["srcdocText"], "preview");

  // Closing the window saved its state in the data folder.
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "data" / "com.rovuverazo.app" / ".window-state.json"))
      << run.output;

  // A second start restores that state over the configured size.
  const ProbeRun again = run_probe(folder);
  ASSERT_TRUE(again.result && again.result->is_object()) << again.output;
  EXPECT_EQ((*again.result)["size"], json::array({1280, 800}));
  EXPECT_EQ((*again.result)["info"]["name"], "MCP Korvane");
}

}  // namespace
