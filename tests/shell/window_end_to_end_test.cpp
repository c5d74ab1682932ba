// The real program in a real window under a virtual X server: the page's calls reach the core's
// dispatcher and their answers and events come back. The program runs the probe script of this
// folder (through the environment variable only tests set) and prints its result.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "records/product.hpp"
#include "support/temp_folder.hpp"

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

// A private data folder and home; no session bus, so the master key takes its file fallback;
// software rendering, since the virtual display has no GPU.
std::string isolated_environment(const korvane::testing::TempFolder& folder) {
  return "env XDG_DATA_HOME=" + shell_quote((folder.path() / "data").string()) +
         " HOME=" + shell_quote((folder.path() / "home").string()) +
         " XDG_RUNTIME_DIR=" + shell_quote(folder.path().string()) +
         " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1";
}

std::string program_path() { return std::string(KORVANE_BINARY_DIR) + "/bin/mcp-korvane"; }

std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  ::pclose(pipe);
  return output;
}

ProbeRun run_probe(const korvane::testing::TempFolder& folder) {
  const std::string program = program_path();
  const std::string probe = std::string(KORVANE_FIXTURE_ASSETS) + "/../window_probe.js";
  const std::string command = isolated_environment(folder) + " KORVANE_TEST_PROBE_FILE=" + shell_quote(probe) +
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
  EXPECT_EQ(out["info"]["version"], korvane::kProductVersion);
  EXPECT_EQ(out["prefsIsObject"], true);
  EXPECT_EQ(out["refused"], "plugin:window|set_title not allowed by the capability of this window");
  EXPECT_EQ(out["unknown"], "Command no_such_command not found");
  EXPECT_EQ(out["scope"], "Not allowed to open url file:///etc/passwd");
  EXPECT_TRUE(out["badArgs"].is_string() && !out["badArgs"].get<std::string>().empty());
  EXPECT_EQ(out["stateFile"], ".window-state.json");
  // The check reached the core's updater, which refuses to run without a release key; a build
  // with a key gets as far as fetching the manifest, which no test serves.
  ASSERT_TRUE(out["updateCheck"].is_string()) << out.dump();
  const korvane::AssetTable no_assets{};
  if (korvane::build_app_config(no_assets).updater.pubkey.empty())
    EXPECT_EQ(out["updateCheck"], "the updater has no release key in this build");
  else
    EXPECT_TRUE(out["updateCheck"].get<std::string>().starts_with("the update manifest")) << out["updateCheck"];
  EXPECT_EQ(out["size"], json::array({1280, 800}));
  EXPECT_EQ(out["origin"], "korvane://localhost");
  EXPECT_EQ(out["webdriver"], false);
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

// The window manager's icon of the window is the application icon: once the window is there
// (its title set, which comes after its icon), xprop reads the first image's size from the
// window's _NET_WM_ICON, then the program is ended.
TEST(ShellWindowEndToEnd, TheWindowCarriesTheApplicationIcon) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xprop >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xvfb-run or xprop is not installed";
  korvane::testing::TempFolder folder;
  std::filesystem::create_directories(folder.path() / "home");
  const std::string script =
      shell_quote(program_path()) + " >/dev/null 2>&1 & pid=$!; "
      "for attempt in $(seq 600); do "
      "  xprop -name 'MCP Korvane' WM_NAME >/dev/null 2>&1 && break; "
      "  kill -0 $pid 2>/dev/null || break; sleep 0.2; "
      "done; "
      "xprop -name 'MCP Korvane' -f _NET_WM_ICON 32c ' = $0, $1\\n' _NET_WM_ICON 2>&1; kill $pid; wait $pid";
  const std::string output = run_command(isolated_environment(folder) +
                                         " timeout 240 xvfb-run -a -s '-screen 0 1920x1080x24' sh -c " +
                                         shell_quote(script) + " 2>&1");
  EXPECT_NE(output.find("_NET_WM_ICON(CARDINAL) = 256, 256\n"), std::string::npos) << output;
}

}  // namespace
