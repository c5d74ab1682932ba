#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cerrno>

#include "app/startup.hpp"
#include "commands/app_state.hpp"
#include "mcp_client/manager.hpp"
#include "platform/descriptors_used_up.hpp"
#include "platform/fake_credential_store.hpp"
#include "shell/headless_shell.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"
#include "telemetry/logging.hpp"

namespace korvane {
namespace {

// Setup services that record the order of their calls.
SetupServices recording_services(std::vector<std::string>& calls, bool key_fails) {
  // The callbacks hold a reference to the caller's vector, so that vector has to live at least as
  // long as the returned services.
  SetupServices s;
  s.start_tokenizer_warmup = [&] {
    calls.push_back("warm tokenizer");
    return std::expected<void, std::string>{};
  };
  s.init_logging = [&](const std::filesystem::path& dir) -> std::shared_ptr<void> {
    calls.push_back("logging " + dir.filename().string());
    // A null log holder is accepted: the first test starts successfully with it.
    return nullptr;
  };
  s.load_app_data = [&](const std::filesystem::path& file) -> std::expected<AppData, StateError> {
    calls.push_back("state " + file.filename().string());
    AppData data;
    // This value shows up again as "switches crash=off", which proves that the loaded preferences,
    // and not some other set, reach the telemetry step.
    data.ui.crash_reports = false;
    return data;
  };
  s.apply_telemetry_switches = [&](const UiPrefs& prefs) {
    calls.push_back(std::string("switches crash=") + (prefs.crash_reports ? "on" : "off"));
  };
  s.load_install_id = [&](const std::filesystem::path&) { calls.push_back("install id"); };
  // key_fails is captured by copy because it is a parameter of this function and is gone once the
  // services are returned, while calls refers to the caller's own vector.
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
  // Comparing the whole list catches a missing, doubled or swapped step. The logging entry holds
  // the last part of the data folder, the state and key entries the file names chosen by the
  // setup.
  EXPECT_EQ(calls, (std::vector<std::string>{"warm tokenizer", "logging com.rovuverazo.app", "state app_state.json",
                                              "switches crash=off", "install id", "master key master.key"}));
  ASSERT_TRUE(core->state);
  // Both file paths are derived from the data folder that the shell reports, so
  // "/data/com.rovuverazo.app" gives the state file and secrets.enc next to each other.
  EXPECT_EQ(*core->state->state_path.lock(), "/data/com.rovuverazo.app/app_state.json");
  EXPECT_EQ(core->state->secrets.lock()->path, "/data/com.rovuverazo.app/secrets.enc");
  EXPECT_FALSE(core->state->data.lock()->ui.crash_reports);
  ASSERT_TRUE(core->state->mcp && core->state->proxy && core->state->oauth_flows);
  // The servers' notifications and requests reach the proxy's clients.
  EXPECT_TRUE(core->state->mcp->client_hooks());
}

TEST(AppStartup, MasterKeyFailureStopsTheStart) {
  boost::asio::io_context io;
  std::vector<std::string> calls;
  auto shell = std::make_shared<HeadlessShell>(nullptr, "/data/x");
  auto core = setup_application(shell, io.get_executor(), recording_services(calls, true));
  ASSERT_FALSE(core);
  // The error text is built in layers: the setup's "secrets store unavailable: ", then "key: " for
  // the kind of store error, then the text given by the service.
  EXPECT_EQ(core.error(), "secrets store unavailable: key: keychain unavailable: no session bus");
}

TEST(AppStartup, DataFolderFailureStopsBeforeLogging) {
  boost::asio::io_context io;
  std::vector<std::string> calls;
  // A minimal handle whose folder lookup fails. Events are dropped, since this start ends before
  // there is anything to observe in them.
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
  // The warm-up needs no folder and is already recorded when the lookup fails. Logging, which
  // takes the folder as its argument, is not reached.
  EXPECT_EQ(calls, std::vector<std::string>{"warm tokenizer"});
}

// The recording services with the real state file load.
SetupServices services_loading_the_state_file(std::vector<std::string>& calls) {
  SetupServices services = recording_services(calls, false);
  // The replacement records nothing, so lists of calls made with these services have no "state"
  // entry even when the load ran.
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
  // One server makes the file differ from the defaults, so an overwrite with default data would
  // change its bytes.
  mine.servers.push_back(ServerConfig{"s1", "Mine", StdioTransport{"node", {}, {}}});
  ASSERT_TRUE(save_app_data(temp / "app_state.json", mine));
  const std::string saved = testing::read_file(temp / "app_state.json");
  auto shell = std::make_shared<HeadlessShell>(nullptr, temp.path());
  // Declared outside the block so that the result outlives the descriptor shortage. It starts out
  // holding a value, so the check for failure below depends on the assignment.
  std::expected<RunningCore, std::string> core;
  {
    // The shortage is limited to this block because the checks afterwards open the state file
    // again and need a free descriptor themselves.
    testing::DescriptorsUsedUp used_up;
    core = setup_application(shell, io.get_executor(), services_loading_the_state_file(calls));
  }
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error(), "state file unavailable: io: Too many open files (os error 24)");
  // Nothing follows the logging entry: the switches, the install id and the master key are not
  // touched after the failed load.
  EXPECT_EQ(calls, (std::vector<std::string>{"warm tokenizer", "logging " + temp.path().filename().string()}));
  EXPECT_EQ(testing::read_file(temp / "app_state.json"), saved);
  // No backup either: setting a file aside is for content that was read and found unusable, as in
  // the next test.
  EXPECT_FALSE(std::filesystem::exists(temp / "app_state.json.bak"));
}

TEST(AppStartup, AStateFileOfUnusableContentIsSetAsideAndTheStartGoesOnWithTheDefaults) {
  boost::asio::io_context io;
  std::vector<std::string> calls;
  testing::TempFolder temp;
  // The JSON breaks off after the colon, so the file can be read but not parsed.
  testing::write_file(temp / "app_state.json", "{\"servers\": ");
  auto shell = std::make_shared<HeadlessShell>(nullptr, temp.path());
  auto core = setup_application(shell, io.get_executor(), services_loading_the_state_file(calls));
  ASSERT_TRUE(core) << core.error();
  EXPECT_EQ(*core->state->data.lock(), AppData{});
  EXPECT_FALSE(std::filesystem::exists(temp / "app_state.json"));
  // The backup keeps the broken bytes exactly, so the user's content is still there although the
  // start went on with the defaults.
  EXPECT_EQ(testing::read_file(temp / "app_state.json.bak"), "{\"servers\": ");
}

// A data folder and a key file left open to others: the recording services with the real log
// and the real key load, which reads the key from the file since no credential store answers.
struct OpenDataFolder {
  std::vector<std::string> calls;
  testing::TempFolder temp;
  // Members are initialized in the order of declaration, so temp must stay above data_dir and
  // calls above services.
  std::filesystem::path data_dir = temp / "com.rovuverazo.app";
  // 32 equal bytes, a known value that the tests compare with the key held in the state.
  std::string key = std::string(32, 'k');
  std::shared_ptr<LogGuard> log;
  SetupServices services = recording_services(calls, false);

  OpenDataFolder() {
    std::filesystem::create_directory(data_dir);
    testing::write_file(data_dir / "master.key", key);
    // The modes are set explicitly after creation because the process umask would otherwise cut
    // bits from the requested ones.
    std::filesystem::permissions(data_dir, static_cast<std::filesystem::perms>(0777));
    std::filesystem::permissions(data_dir / "master.key", static_cast<std::filesystem::perms>(0644));
    // The callback captures this, so the object must stay where it is: a copy or a moved object
    // would carry a callback that still writes to the old one.
    services.init_logging = [this](const std::filesystem::path& dir) -> std::shared_ptr<void> {
      // The guard is kept here as well as returned, so that log_text can flush it while the core
      // is still running.
      log = std::make_shared<LogGuard>(init_logging(dir, {.filter_expression = "info"}));
      return log;
    };
    services.load_master_key = [](const std::filesystem::path& key_file) {
      FakeCredentialStore credentials;
      credentials.open_error = "no session bus";
      return load_master_key(credentials, "com.rovuverazo.app", key_file);
    };
  }

  std::string log_text() const {
    // Valid only after a start has called init_logging, since log is null before that. The flush
    // comes first so that lines still held back reach the files.
    log->flush();
    std::string text;
    // The order of directory entries is unspecified, so callers search the text for a line instead
    // of comparing it whole.
    for (const auto& entry : std::filesystem::directory_iterator(data_dir / "logs")) {
      text += testing::read_file(entry.path());
    }
    return text;
  }
};

TEST(AppStartup, ADataFolderAndKeyFileOpenToOthersAreRestrictedWithAWarning) {
  boost::asio::io_context io;
  {
    // The inner block ends this core and its log before the second folder starts a log of its own.
    OpenDataFolder folder;
    auto core = setup_application(std::make_shared<HeadlessShell>(nullptr, folder.data_dir), io.get_executor(),
                                  folder.services);
    ASSERT_TRUE(core) << core.error();
    EXPECT_EQ(testing::permission_bits(folder.data_dir), 0700u);
    EXPECT_EQ(testing::permission_bits(folder.data_dir / "master.key"), 0600u);
    const MasterKey& key = core->state->secrets.lock()->keys.primary;
    // The key is taken from the file byte for byte, with no decoding.
    EXPECT_EQ(std::string(key.begin(), key.end()), folder.key);

    const std::string log = folder.log_text();
    // One long search string ties the level, message, path and both modes to the same log line;
    // matching the parts separately could mix two lines.
    EXPECT_NE(log.find(R"("level":"WARN","fields":{"message":"the data folder was open to other users; )"
                       R"(restricted to its owner","path":")" + folder.data_dir.string() +
                       R"(","mode":"0777","now":"0700"})"),
              std::string::npos) << log;
    EXPECT_NE(log.find(R"("message":"the master key file was open to other users; restricted to its owner",)"
                       R"("path":")" + (folder.data_dir / "master.key").string() + R"(","mode":"0644","now":"0600"})"),
              std::string::npos) << log;
  }
  // A private folder and key file: the start has nothing to say.
  OpenDataFolder again;
  // The constructor opened both paths to others, so they are narrowed again before the start.
  std::filesystem::permissions(again.data_dir, static_cast<std::filesystem::perms>(0700));
  std::filesystem::permissions(again.data_dir / "master.key", static_cast<std::filesystem::perms>(0600));
  ASSERT_TRUE(setup_application(std::make_shared<HeadlessShell>(nullptr, again.data_dir), io.get_executor(),
                                again.services));
  // "to its owner" occurs in the messages for a changed mode and in those for a refused change, so
  // one search rules out both.
  EXPECT_EQ(again.log_text().find("to its owner"), std::string::npos);
}

// Root may change any mode, so the refusal comes from the services; the start goes on with the
// files as they are, and the log tells why.
TEST(AppStartup, ARefusedModeChangeIsLoggedAndTheStartGoesOn) {
  boost::asio::io_context io;
  OpenDataFolder folder;
  // Follows the convention of chmod: errno is set and -1 returned. EPERM is what becomes
  // "Operation not permitted (os error 1)" in the log.
  folder.services.change_mode = [](const char*, mode_t) {
    errno = EPERM;
    return -1;
  };
  auto core = setup_application(std::make_shared<HeadlessShell>(nullptr, folder.data_dir), io.get_executor(),
                                folder.services);
  ASSERT_TRUE(core) << core.error();
  EXPECT_EQ(testing::permission_bits(folder.data_dir), 0777u);
  EXPECT_EQ(testing::permission_bits(folder.data_dir / "master.key"), 0644u);
  const MasterKey& key = core->state->secrets.lock()->keys.primary;
  // The key is still loaded from a file whose mode could not be narrowed.
  EXPECT_EQ(std::string(key.begin(), key.end()), folder.key);

  const std::string log = folder.log_text();
  // The second raw string needs the delimiter x, because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_NE(log.find(R"("message":"cannot restrict the data folder to its owner","path":")" +
                     folder.data_dir.string() + R"x(","error":"Operation not permitted (os error 1)"})x"),
            std::string::npos) << log;
  EXPECT_NE(log.find(R"("message":"cannot restrict the master key file to its owner")"), std::string::npos) << log;
}

}  // namespace
}  // namespace korvane
