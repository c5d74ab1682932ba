/*
 * Calls the preference, log-tail and telemetry commands by name through the fixture and compares
 * their exact reply text. The preference tests then check three places that must agree: the record
 * in memory, the record on disk and the two global switches for crash reports and analytics. Those
 * switches live outside the fixture, so SetUp puts them in a known state before a test runs.
 */
#include "commands/commands_fixture.hpp"
#include "telemetry/switches.hpp"

namespace korvane {
namespace {

using testing::kFailedSave;

class CommandsPrefs : public testing::CommandsFixture {
 protected:
  void SetUp() override {
    // Both values are the opposite of the record's defaults (crash reports on, analytics off), so
    // switches that simply stayed put cannot pass the defaults test.
    crash_reports_enabled = false;
    analytics_enabled = true;
  }
};

TEST_F(CommandsPrefs, AnEmptyObjectStoresTheDefaultsAndTheSwitchesFollow) {
  UiPrefs custom;
  custom.theme = "dark";
  custom.text_scale = 130;
  preload([&](AppData& d) { d.ui = custom; });
  EXPECT_EQ(invoke("ui_set_prefs", R"({"prefs":{}})"), "ok:null");
  EXPECT_EQ(data_on_disk().ui, UiPrefs{});
  EXPECT_EQ(invoke("ui_prefs", "{}"),
            R"(ok:{"contextBudgetTokens":200000,"railCollapsed":false,"explorerCollapsed":false,"fitWidth":true,)"
            R"("theme":"auto","textScale":100,"lineSpacing":"normal","autoUpdate":true,"reconnectOnLaunch":true,)"
            R"("crashReports":true,"analytics":false})");
  EXPECT_TRUE(crash_reports_enabled);
  EXPECT_FALSE(analytics_enabled);
}

TEST_F(CommandsPrefs, TheWholeRecordIsReplacedAndUnknownMembersIgnored) {
  EXPECT_EQ(invoke("ui_set_prefs", R"({"prefs":{"theme":"sepia","textScale":7,"analytics":true,
      "crashReports":false,"somethingNew":1}})"),
            "ok:null");
  UiPrefs expected;
  expected.theme = "sepia";
  // The odd size 7 is stored as given, neither clamped nor rounded.
  expected.text_scale = 7;
  expected.analytics = true;
  expected.crash_reports = false;
  EXPECT_EQ(data_on_disk().ui, expected);
  EXPECT_FALSE(crash_reports_enabled);
  EXPECT_TRUE(analytics_enabled);
  // One member of the wrong type refuses the whole argument, so the record from the first call
  // stays.
  EXPECT_TRUE(invoke("ui_set_prefs", R"({"prefs":{"textScale":"big"}})")
                  .starts_with("err:invalid args `prefs` for command `ui_set_prefs`"));
  EXPECT_EQ(data_in_memory().ui, expected);
}

TEST_F(CommandsPrefs, AFailedSaveKeepsThePreviousPrefsAndSwitches) {
  UiPrefs previous;
  // This matches what SetUp leaves in the switches, and the request flips both. A switch moved
  // before the save had succeeded would therefore show.
  previous.analytics = true;
  previous.crash_reports = false;
  preload([&](AppData& d) { d.ui = previous; });
  break_state_saves();
  EXPECT_EQ(invoke("ui_set_prefs", R"({"prefs":{"analytics":false,"crashReports":true,"theme":"dark"}})"),
            "err:" + std::string(kFailedSave));
  EXPECT_EQ(data_in_memory().ui, previous);
  EXPECT_FALSE(crash_reports_enabled);
  EXPECT_TRUE(analytics_enabled);
}

using CommandsDiagnostics = testing::CommandsFixture;

TEST_F(CommandsDiagnostics, LogTailIsEmptyWithoutLogsAndRedactedWithThem) {
  EXPECT_EQ(invoke("diagnostics_log_tail", "{}"), R"(ok:"")");
  std::filesystem::create_directories(dir / "logs");
  testing::write_file(dir / "logs" / "mcp-korvane.2026-01-01.log", "connect to https://example.com/secret failed\n");
  const std::string tail = invoke("diagnostics_log_tail", "{}");
  EXPECT_TRUE(tail.starts_with(R"(ok:"connect to )")) << tail;
  EXPECT_EQ(tail.find("example.com"), std::string::npos) << tail;
}

TEST_F(CommandsDiagnostics, TelemetryCommandsAnswerNullWhateverTheyAreGiven) {
  crash_reports_enabled = false;
  EXPECT_EQ(invoke("report_frontend_error", R"({"message":"boom","source":"","line":3})"), "ok:null");
  // A null source and line are accepted just like an empty string and a number.
  EXPECT_EQ(invoke("report_frontend_error", R"({"message":"boom","source":null,"line":null})"), "ok:null");
  EXPECT_EQ(invoke("track_event", R"({"event":"brief_exported","count":3})"), "ok:null");
  EXPECT_EQ(invoke("track_event", R"({"event":"Tool_Run","count":null})"), "ok:null");
}

}  // namespace
}  // namespace korvane
