/*
 * Sends page commands through run_plugin_command with a host that only records, and checks both
 * the answer and what reached the host. A granted command comes back as JSON text, a refused one
 * as an error message with the host untouched. A last test checks which commands answered_by_core
 * claims for the core instead. Each test builds its own configuration from an empty asset table,
 * and the first two a fresh host, so recorded calls do not leak between them.
 */
#include <gtest/gtest.h>

#include "records/product.hpp"
#include "shell/plugin_commands.hpp"

namespace korvane {
namespace {

// Stands in for the real window: an action adds one line to calls and succeeds, so nothing is
// opened, saved or restarted during the test.
class RecordingHost final : public PluginHost {
 public:
  std::vector<std::string> calls;
  std::expected<void, std::string> open_url(std::string_view url) override { return record("open " + std::string(url)); }
  std::expected<void, std::string> reveal_item_in_dir(std::string_view path) override {
    return record("reveal " + std::string(path));
  }
  std::expected<void, std::string> save_window_state() override { return record("save"); }
  std::expected<void, std::string> restore_window_state() override { return record("restore"); }
  // Answers without recording, as it is a query and not an action.
  std::string window_state_filename() const override { return ".window-state.json"; }
  std::expected<void, std::string> restart() override { return record("restart"); }

 private:
  // The empty return is the success value of std::expected<void, ...>, which the command answers
  // to the page as null.
  std::expected<void, std::string> record(std::string call) {
    calls.push_back(std::move(call));
    return {};
  }
};

// Arguments default to an empty object and not to JSON null, so a message without them tests a
// missing key.
InvokeMessage message(std::string cmd, Json args = Json::object()) { return {std::move(cmd), std::move(args)}; }

TEST(ShellPluginCommands, GrantedCommandsReachTheHost) {
  const AssetTable empty{};
  const AppConfig config = build_app_config(empty);
  RecordingHost host;
  EXPECT_EQ(run_plugin_command(config, host, message("plugin:opener|open_url", {{"url", "https://example.com"}})),
            CommandResult("null"));
  EXPECT_EQ(run_plugin_command(config, host, message("plugin:opener|reveal_item_in_dir", {{"path", "/tmp/a"}})),
            CommandResult("null"));
  EXPECT_EQ(run_plugin_command(config, host, message("plugin:window-state|save_window_state", {{"flags", 63}})),
            CommandResult("null"));
  // The answer is JSON text, hence the quotes inside the expected string.
  EXPECT_EQ(run_plugin_command(config, host, message("plugin:window-state|filename")),
            CommandResult("\".window-state.json\""));
  EXPECT_EQ(run_plugin_command(config, host, message("plugin:process|restart")), CommandResult("null"));
  EXPECT_EQ(run_plugin_command(config, host, message("plugin:app|version")),
            CommandResult(Json(kProductVersion).dump()));
  // Six commands leave four entries: filename is not recorded, and the version is answered without
  // a recorded call. The order is that of the requests.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"open https://example.com", "reveal /tmp/a", "save", "restart"}));
}

TEST(ShellPluginCommands, RefusalsReachNothing) {
  const AssetTable empty{};
  const AppConfig config = build_app_config(empty);
  RecordingHost host;
  // The rows fail at different stages: set_title at the capability, open_url at the address scope
  // or, with url absent or a number, at its arguments. inner_size is granted but has no handler
  // here, so it gets "not found" instead of "not allowed".
  const std::pair<InvokeMessage, std::string> cases[] = {
      {message("plugin:window|set_title", {{"title", "x"}}),
       "plugin:window|set_title not allowed by the capability of this window"},
      {message("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}), "Not allowed to open url file:///etc/passwd"},
      {message("plugin:opener|open_url", {{"url", "javascript:alert(1)"}}),
       "Not allowed to open url javascript:alert(1)"},
      {message("plugin:opener|open_url"), "invalid args `url` for command plugin:opener|open_url"},
      {message("plugin:opener|open_url", {{"url", 5}}), "invalid args `url` for command plugin:opener|open_url"},
      {message("plugin:window|inner_size"), "Command plugin:window|inner_size not found"},
  };
  for (const auto& [request, error] : cases) {
    auto answer = run_plugin_command(config, host, request);
    // The error may only be read from a failed answer, so a success has to end the test here.
    ASSERT_FALSE(answer) << request.cmd;
    EXPECT_EQ(answer.error(), error) << request.cmd;
  }
  EXPECT_TRUE(host.calls.empty());
}

// The updater downloads, so its granted commands go to the core's handler and not to the window's
// host; anything else of the updater's is refused by the capability like any other command.
TEST(ShellPluginCommands, OnlyTheUpdatersGrantedCommandsGoToTheCore) {
  const AssetTable empty{};
  const AppConfig config = build_app_config(empty);
  // Being granted is not enough: process|restart and opener|open_url are granted too, yet stay
  // with the window.
  const std::pair<const char*, bool> cases[] = {
      {"plugin:updater|check", true},          {"plugin:updater|download_and_install", true},
      {"plugin:updater|download", true},       {"plugin:updater|install", true},
      {"plugin:updater|uninstall", false},     {"plugin:process|restart", false},
      {"plugin:opener|open_url", false},       {"server_list", false},
  };
  for (const auto& [cmd, core] : cases) EXPECT_EQ(answered_by_core(config, cmd), core) << cmd;
}

}  // namespace
}  // namespace korvane
