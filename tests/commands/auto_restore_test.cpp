/*
 * Checks how connected servers and the proxy's running state are remembered for the next start.
 * The remember and forget functions change the shared state in memory and save it at once. The
 * tests then read the result back from the state file or through the auto_restore_get command. A
 * failed save is only logged, and the change waits in memory for a later save.
 */
#include "commands/auto_restore.hpp"

#include "commands/commands_fixture.hpp"
#include "telemetry/logging.hpp"

namespace korvane {
namespace {

using CommandsAutoRestore = testing::CommandsFixture;

std::vector<std::string> connected(const AppData& data) { return data.auto_restore.auto_connect_servers; }

TEST_F(CommandsAutoRestore, AFreshInstallationRestoresNothing) {
  EXPECT_EQ(invoke("auto_restore_get", "{}"), R"(ok:{"autoConnectServers":[],"autoStartProxy":false})");
}

TEST_F(CommandsAutoRestore, IdsAreKeptOnceInTheOrderTheyWereFirstConnected) {
  remember_connected_server(*state, "A");
  remember_connected_server(*state, "B");
  // The list goes A,B then B, and A returns at the end as B,A. Remembering B again does not move
  // it.
  forget_connected_server(*state, "A");
  remember_connected_server(*state, "A");
  remember_connected_server(*state, "B");
  EXPECT_EQ(connected(data_on_disk()), (std::vector<std::string>{"B", "A"}));
  remember_proxy_running(*state);
  EXPECT_EQ(invoke("auto_restore_get", "{}"), R"(ok:{"autoConnectServers":["B","A"],"autoStartProxy":true})");
  remember_proxy_stopped(*state);
  EXPECT_FALSE(data_on_disk().auto_restore.auto_start_proxy);
}

TEST_F(CommandsAutoRestore, TheFileIsWrittenAlsoWhenNothingChanged) {
  // Preloading fills memory only, so the file read below can come only from the remember call. B
  // is already listed, and the duplicate A is left alone.
  preload([&](AppData& d) { d.auto_restore = {{"A", "B", "A"}, false}; });
  remember_connected_server(*state, "B");
  EXPECT_EQ(connected(data_on_disk()), (std::vector<std::string>{"A", "B", "A"}));
  // Removing the file first makes its existence afterwards proof of a new write.
  std::filesystem::remove(state_file);
  forget_connected_server(*state, "nobody");
  EXPECT_TRUE(std::filesystem::exists(state_file));
  std::filesystem::remove(state_file);
  remember_proxy_stopped(*state);
  EXPECT_TRUE(std::filesystem::exists(state_file));
  // Forgetting removes both copies of A, not just the first.
  forget_connected_server(*state, "A");
  EXPECT_EQ(connected(data_on_disk()), (std::vector<std::string>{"B"}));
  remember_connected_server(*state, "A");
  EXPECT_EQ(connected(data_on_disk()), (std::vector<std::string>{"B", "A"}));
}

TEST_F(CommandsAutoRestore, AFailedSaveIsLoggedAndTheChangeStaysInMemory) {
  // Declared before the log guard so that the folder outlives it.
  testing::TempFolder log_folder;
  LoggingOptions options;
  options.filter_expression = "info";
  LogGuard logging = init_logging(log_folder.path(), options);
  break_state_saves();
  remember_connected_server(*state, "A");
  remember_proxy_running(*state);
  EXPECT_EQ(invoke("auto_restore_get", "{}"), R"(ok:{"autoConnectServers":["A"],"autoStartProxy":true})");
  EXPECT_FALSE(std::filesystem::exists(state_file));

  // The log file is read next, so pending events have to be written out first.
  logging.flush();
  const auto warnings = testing::logged_events(log_folder.path(), "best-effort auto-restore save failed");
  // One warning for each of the two failed saves.
  ASSERT_EQ(warnings.size(), 2u);
  for (const auto& event : warnings) {
    EXPECT_EQ(event["level"], "WARN");
    EXPECT_EQ(event["fields"]["error"], testing::kFailedSave);
  }

  // The next successful save of any command carries what was remembered meanwhile.
  mend_state_saves();
  EXPECT_EQ(invoke("flags_clear_all", "{}"), "ok:null");
  EXPECT_EQ(data_on_disk().auto_restore, (AutoRestoreConfig{{"A"}, true}));
}

}  // namespace
}  // namespace korvane
