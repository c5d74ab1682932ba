#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/startup.hpp"
#include "commands/app_state.hpp"
#include "mcp/manager.hpp"
#include "shell/headless_shell.hpp"

namespace korvane {
namespace {

// Setup services that record the order of their calls.
SetupServices recording_services(std::vector<std::string>& calls, bool key_fails) {
  SetupServices s;
  s.start_tokenizer_warmup = [&] {
    calls.push_back("warm tokenizer");
    return std::expected<void, std::string>{};
  };
  s.init_logging = [&](const std::filesystem::path& dir) -> std::shared_ptr<void> {
    calls.push_back("logging " + dir.filename().string());
    return nullptr;
  };
  s.load_app_data = [&](const std::filesystem::path& file) {
    calls.push_back("state " + file.filename().string());
    AppData data;
    data.ui.crash_reports = false;
    return data;
  };
  s.apply_telemetry_switches = [&](const UiPrefs& prefs) {
    calls.push_back(std::string("switches crash=") + (prefs.crash_reports ? "on" : "off"));
  };
  s.load_install_id = [&](const std::filesystem::path&) { calls.push_back("install id"); };
  s.load_master_key = [&, key_fails](const std::filesystem::path& key_file)
      -> std::expected<MasterKeys, SecretStoreError> {
    calls.push_back("master key " + key_file.filename().string());
    if (key_fails) return std::unexpected(SecretStoreError::key("keychain unavailable: no session bus"));
    return MasterKeys{};
  };
  return s;
}

TEST(AppStartup, RunsTheStepsInOrderAndBuildsTheSharedState) {
  boost::asio::io_context io;
  std::vector<std::string> calls;
  auto shell = std::make_shared<HeadlessShell>(nullptr, "/data/com.rovuverazo.app");
  auto core = setup_application(shell, io.get_executor(), recording_services(calls, false));
  ASSERT_TRUE(core) << core.error();
  EXPECT_EQ(calls, (std::vector<std::string>{"warm tokenizer", "logging com.rovuverazo.app", "state app_state.json",
                                              "switches crash=off", "install id", "master key master.key"}));
  ASSERT_TRUE(core->state);
  EXPECT_EQ(*core->state->state_path.lock(), "/data/com.rovuverazo.app/app_state.json");
  EXPECT_EQ(core->state->secrets.lock()->path, "/data/com.rovuverazo.app/secrets.enc");
  EXPECT_FALSE(core->state->data.lock()->ui.crash_reports);
  ASSERT_TRUE(core->state->mcp && core->state->proxy && core->state->oauth_flows);
  // The servers' notifications and requests reach the proxy's clients.
  EXPECT_TRUE(core->state->mcp->get_downstream_sink());
}

TEST(AppStartup, MasterKeyFailureStopsTheStart) {
  boost::asio::io_context io;
  std::vector<std::string> calls;
  auto shell = std::make_shared<HeadlessShell>(nullptr, "/data/x");
  auto core = setup_application(shell, io.get_executor(), recording_services(calls, true));
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error(), "secrets store unavailable: key: keychain unavailable: no session bus");
}

TEST(AppStartup, DataFolderFailureStopsBeforeLogging) {
  boost::asio::io_context io;
  std::vector<std::string> calls;
  class NoDataDir final : public AppHandle {
   public:
    void emit(std::string_view, std::string) override {}
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
      return std::unexpected("no home folder");
    }
  };
  auto core = setup_application(std::make_shared<NoDataDir>(), io.get_executor(), recording_services(calls, false));
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error(), "no home folder");
  EXPECT_EQ(calls, std::vector<std::string>{"warm tokenizer"});
}

}  // namespace
}  // namespace korvane
