#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/startup.hpp"
#include "commands/app_state.hpp"
#include "mcp/manager.hpp"
#include "platform/descriptors_used_up.hpp"
#include "platform/temp_folder.hpp"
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
  s.load_app_data = [&](const std::filesystem::path& file) -> std::expected<AppData, StateError> {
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

// The recording services with the real state file load.
SetupServices services_loading_the_state_file(std::vector<std::string>& calls) {
  SetupServices services = recording_services(calls, false);
  services.load_app_data = [](const std::filesystem::path& file) { return load_app_data(file); };
  return services;
}

// Starting with the defaults would let the first save write over the user's file, so a state
// file the system cannot read stops the start and stays as it was.
TEST(AppStartup, AStateFileTheSystemCannotReadStopsTheStart) {
  boost::asio::io_context io;
  std::vector<std::string> calls;
  testing::TempFolder temp;
  AppData mine;
  mine.servers.push_back(ServerConfig{"s1", "Mine", StdioTransport{"node", {}, {}}});
  ASSERT_TRUE(save_app_data(temp / "app_state.json", mine));
  const std::string saved = testing::read_bytes(temp / "app_state.json");
  auto shell = std::make_shared<HeadlessShell>(nullptr, temp.path());
  std::expected<RunningCore, std::string> core;
  {
    testing::DescriptorsUsedUp used_up;
    core = setup_application(shell, io.get_executor(), services_loading_the_state_file(calls));
  }
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error(), "state file unavailable: io: Too many open files (os error 24)");
  EXPECT_EQ(calls, (std::vector<std::string>{"warm tokenizer", "logging " + temp.path().filename().string()}));
  EXPECT_EQ(testing::read_bytes(temp / "app_state.json"), saved);
  EXPECT_FALSE(std::filesystem::exists(temp / "app_state.json.bak"));
}

TEST(AppStartup, AStateFileOfUnusableContentIsSetAsideAndTheStartGoesOnWithTheDefaults) {
  boost::asio::io_context io;
  std::vector<std::string> calls;
  testing::TempFolder temp;
  testing::write_bytes(temp / "app_state.json", "{\"servers\": ");
  auto shell = std::make_shared<HeadlessShell>(nullptr, temp.path());
  auto core = setup_application(shell, io.get_executor(), services_loading_the_state_file(calls));
  ASSERT_TRUE(core) << core.error();
  EXPECT_EQ(*core->state->data.lock(), AppData{});
  EXPECT_FALSE(std::filesystem::exists(temp / "app_state.json"));
  EXPECT_EQ(testing::read_bytes(temp / "app_state.json.bak"), "{\"servers\": ");
}

}  // namespace
}  // namespace korvane
