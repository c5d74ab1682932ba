// Preferences, the telemetry commands and the diagnostics log tail through the whole program.
#include "integration/records_support.hpp"

namespace korvane::integration {
namespace {

using IntegrationRecordsPrefs = IntegrationTest;

// The full answer `ui_prefs` gives while nothing is stored. Objects are compared whole, so a
// preference added to the program or a changed default fails these tests until it is entered here
// too.
const Json kDefaultPrefs = {{"contextBudgetTokens", 200000}, {"railCollapsed", false}, {"explorerCollapsed", false},
                            {"fitWidth", true},           {"theme", "auto"},        {"textScale", 100},
                            {"lineSpacing", "normal"},    {"autoUpdate", true},     {"reconnectOnLaunch", true},
                            {"crashReports", true},       {"analytics", false}};

// `merged` takes its base by value, so the shared defaults stay unchanged from test to test.
Json prefs_with(const Json& changes) { return merged(kDefaultPrefs, changes); }

// Telemetry off, so nothing below tries to reach the built-in services.
const Json kQuiet = {{"crashReports", false}, {"analytics", false}};

TEST_F(IntegrationRecordsPrefs, PreferencesAreReplacedWholeAndSurviveARestart) {
  auto& session = harness();
  EXPECT_EQ(ok_value(session.call("ui_prefs")), kDefaultPrefs);

  const Json chosen = prefs_with({{"theme", "dark"},
                                  {"textScale", 125},
                                  {"lineSpacing", "relaxed"},
                                  {"contextBudgetTokens", 1000000},
                                  {"railCollapsed", true},
                                  {"crashReports", false}});
  // An unknown member does not refuse the save, but it is dropped: the answer and the file must
  // both equal `chosen`, without `futureMember`.
  EXPECT_EQ(ok_value(session.call("ui_set_prefs", {{"prefs", merged(chosen, {{"futureMember", 1}})}})), nullptr);
  EXPECT_EQ(ok_value(session.call("ui_prefs")), chosen);
  EXPECT_EQ(state_file(session)["ui"], chosen);

  // A member left out takes its default, not the stored value.
  const Json partial = prefs_with({{"theme", "light"}});
  // With a text scale of 125 stored, sending only the theme brings the scale back to 100. A caller
  // that wants to keep its other settings must send them all.
  EXPECT_EQ(ok_value(session.call("ui_set_prefs", {{"prefs", {{"theme", "light"}}}})), nullptr);
  EXPECT_EQ(ok_value(session.call("ui_prefs")), partial);

  // After the restart the answers can come only from the file. The test asks for `harness()` again
  // instead of using `session`, which was taken before it.
  restart_harness();
  EXPECT_EQ(ok_value(harness().call("ui_prefs")), partial);
  // An empty object is a valid save that resets everything, unlike a missing `prefs`, which the
  // next test expects to be refused.
  EXPECT_EQ(ok_value(harness().call("ui_set_prefs", {{"prefs", Json::object()}})), nullptr);
  EXPECT_EQ(ok_value(harness().call("ui_prefs")), kDefaultPrefs);
}

TEST_F(IntegrationRecordsPrefs, MalformedPreferencesAndFailedWritesKeepTheStoredOnes) {
  auto& session = harness();
  // The theme and the crash reports differ from the defaults, so a refused save that fell back to
  // the defaults would show.
  const Json stored = prefs_with({{"theme", "dark"}, {"analytics", false}, {"crashReports", false}});
  ASSERT_EQ(ok_value(session.call("ui_set_prefs", {{"prefs", stored}})), nullptr);
  const std::string before = read_file(session.data_dir() / "app_state.json");

  // Each entry is a complete argument object. The numbers fail in different ways: -1 is negative,
  // 1.5 is not whole, and 4294967296 is 2^32, one more than an unsigned 32-bit value holds. The
  // last entry has no `prefs` at all.
  const Json malformed[] = {
      {{"prefs", {{"textScale", "big"}}}},  {{"prefs", {{"textScale", -1}}}},
      {{"prefs", {{"textScale", 4294967296}}}}, {{"prefs", {{"contextBudgetTokens", 1.5}}}},
      {{"prefs", {{"theme", 3}}}},          {{"prefs", {{"analytics", "yes"}}}},
      {{"prefs", "dark"}},                  Json::object(),
  };
  for (const auto& args : malformed) {
    EXPECT_TRUE(err_text(session.call("ui_set_prefs", args)).starts_with("invalid args `prefs` for command `ui_set_prefs`: "))
        << args.dump();
    // Reading back inside the loop ties a half-applied value to the case that caused it.
    EXPECT_EQ(ok_value(session.call("ui_prefs")), stored) << args.dump();
  }
  EXPECT_EQ(read_file(session.data_dir() / "app_state.json"), before);

  break_saves_of(session, "app_state.json");
  // These preferences are valid and differ from the stored ones only in the theme, light instead
  // of dark. If memory were changed before the save succeeded, the next read would answer light.
  EXPECT_EQ(err_text(session.call("ui_set_prefs", {{"prefs", merged(prefs_with(kQuiet), {{"theme", "light"}})}})),
            kFailedWrite);
  EXPECT_EQ(ok_value(session.call("ui_prefs")), stored);
  EXPECT_EQ(read_file(session.data_dir() / "app_state.json"), before);
}

TEST_F(IntegrationRecordsPrefs, TelemetryCommandsAnswerNullWhateverTheyAreGiven) {
  auto& session = harness();
  ASSERT_EQ(ok_value(session.call("ui_set_prefs", {{"prefs", prefs_with(kQuiet)}})), nullptr);
  EXPECT_EQ(state_file(session)["ui"], prefs_with(kQuiet));
  // `count`, `source` and `line` are optional: a value, null and a left-out member all pass.
  // Unknown event names pass too, so a null answer does not tell whether anything was recorded.
  struct Case {
    const char* command;
    Json args;
  } cases[] = {
      {"track_event", {{"event", "brief_exported"}, {"count", 3}}},
      {"track_event", {{"event", "tool_run"}, {"count", nullptr}}},
      {"track_event", {{"event", "Tool_Run"}}},
      {"track_event", {{"event", "anything else"}, {"count", 7}}},
      {"report_frontend_error", {{"message", "boom token=abc123"}, {"source", "app.js"}, {"line", 12}}},
      {"report_frontend_error", {{"message", "boom"}, {"source", ""}, {"line", nullptr}}},
      {"report_frontend_error", {{"message", "boom"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ok_value(session.call(c.command, c.args)), nullptr) << c.args.dump();

  // `rfind` with position 0 matches only at the start, so this is a prefix check. A known event
  // name does not excuse a bad count.
  EXPECT_EQ(err_text(session.call("track_event", {{"event", "tool_run"}, {"count", -1}})).rfind(
                "invalid args `count` for command `track_event`: ", 0),
            0u);
  EXPECT_EQ(err_text(session.call("report_frontend_error", {{"source", "app.js"}})),
            "invalid args `message` for command `report_frontend_error`: command report_frontend_error missing "
            "required key message");

  // The switches come back from the saved preferences at the next start.
  restart_harness();
  EXPECT_EQ(ok_value(harness().call("ui_prefs")), prefs_with(kQuiet));
  EXPECT_EQ(ok_value(harness().call("report_frontend_error", {{"message", "after restart"}})), nullptr);
}

// A server whose id looks like a provider key, so the warning about its secrets carries a
// secret-looking text into the log.
constexpr std::string_view kLeakyId = "sk-live-4f9a8b7c6d5e4f3a2b1c0d9e";

TEST_F(IntegrationRecordsPrefs, TheLogTailShowsWhatWasLoggedWithSecretsMasked) {
  // The state file must be in place before the first `harness()` call, so that the program loads
  // it at its start.
  const auto dir = data_home_ / "com.rovuverazo.app";
  std::filesystem::create_directories(dir);
  // The server is written straight into the file because the test needs this exact id, while the
  // adding helpers return an id instead of taking one.
  const Json server = {{"id", kLeakyId}, {"name", "Leaky"}, {"transport", "stdio"}, {"command", "node"},
                       {"args", Json::array()}, {"envKeys", Json::array()}};
  write_file(dir / "app_state.json",
             Json({{"servers", {server}}, {"ui", prefs_with(kQuiet)}}).dump(2));

  auto& session = harness();
  EXPECT_EQ(ok_value(session.call("server_update", {{"config", server}, {"secrets", {{"bearerToken", "b"}}}})), nullptr);
  const Json before = ok_value(session.call("diagnostics_log_tail"));
  ASSERT_TRUE(before.is_string());
  // The warning must be absent first, or finding it later would not prove that the delete logged
  // it.
  EXPECT_EQ(before.get<std::string>().find("failed to remove secrets"), std::string::npos);

  // The secret store refuses the removal: the delete is refused and logs a warning.
  break_saves_of(session, "secrets.enc");
  EXPECT_EQ(session.call("server_delete", {{"id", kLeakyId}}).value("err", ""),
            "failed to remove secrets: " + std::string(kFailedWrite));
  // The key and type are checked before the text is read: `[]` on a const object needs an existing
  // key, and `get` throws on another type.
  const Json tail = poll_answer(session, "diagnostics_log_tail", [](const Json& answer) {
    return answer.contains("ok") && answer["ok"].is_string() &&
           answer["ok"].get<std::string>().find("failed to remove secrets") != std::string::npos;
  });
  const std::string text = ok_value(tail).get<std::string>();
  // Polling returns the last answer even when time runs out, and the checks for absent text below
  // would pass on a log without the warning, so the test stops here in that case.
  ASSERT_NE(text.find("failed to remove secrets"), std::string::npos) << text;
  EXPECT_NE(text.find(kFailedWrite), std::string::npos) << text;
  EXPECT_EQ(text.find(kLeakyId), std::string::npos) << text;
  // Looking for the middle of the id as well catches masking that hides only its ends.
  EXPECT_EQ(text.find("4f9a8b7c6d5e"), std::string::npos) << text;
  EXPECT_NE(text.find("[redacted]"), std::string::npos) << text;

  // The files themselves are written unredacted.
  std::string logged;
  // Joining every file in the folder keeps the check independent of log file names and of how many
  // there are.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "logs")) logged += read_file(entry.path());
  EXPECT_NE(logged.find(kLeakyId), std::string::npos);
}

}  // namespace
}  // namespace korvane::integration
