/*
 * Fixes the stored form of the application data: its default text, the input it accepts or
 * rejects, and that a round trip loses nothing. Text is read into an AppData and written out
 * again, while a second entry point takes an already parsed value. Absent members take their
 * defaults, so several checks compare with the default text or a default-built AppData. Short
 * checks of the auto-restore record and the build information follow.
 */
#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/app_data.hpp"
#include "records/product.hpp"

namespace korvane {
namespace {

using testing::ReadCase;

// Compared byte for byte, so key order, indent and the missing final newline all count. The
// top-level keys use underscores, the nested ones camel case.
constexpr const char* kDefaultPretty = R"({
  "servers": [],
  "ui": {
    "contextBudgetTokens": 200000,
    "railCollapsed": false,
    "explorerCollapsed": false,
    "fitWidth": true,
    "theme": "auto",
    "textScale": 100,
    "lineSpacing": "normal",
    "autoUpdate": true,
    "reconnectOnLaunch": true,
    "crashReports": true,
    "analytics": false
  },
  "saved_inputs": [],
  "flags": [],
  "proxy": {
    "hostMode": "loopback",
    "customHost": "",
    "port": 8787,
    "auth": "bearer"
  },
  "auto_restore": {
    "autoConnectServers": [],
    "autoStartProxy": false
  }
})";

// Folds success and failure into one string, so that a table row can expect either. Writing the
// data out again makes the filled-in defaults visible.
std::string read_text(const std::string& text) {
  auto data = read_app_data_text(text);
  if (!data) return "err:" + data.error();
  return "ok:" + write_pretty(write_app_data(*data));
}

TEST(RecordsAppData, DefaultPrettyForm) {
  EXPECT_EQ(write_pretty(write_app_data(AppData{})), kDefaultPretty);
}

class RecordsAppDataText : public ::testing::TestWithParam<ReadCase> {};
TEST_P(RecordsAppDataText, ReadsOrFails) { EXPECT_EQ(read_text(GetParam().input), GetParam().expected); }
// Unknown keys such as savedInputs are skipped, but null is not the same as absent and fails. A
// top-level array is read by position: an empty one gives all defaults, and seven elements are one
// more than the six fields.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordsAppDataText,
    ::testing::Values(
        ReadCase{"{}", std::string("ok:") + kDefaultPretty},
        ReadCase{"[]", std::string("ok:") + kDefaultPretty},
        ReadCase{R"({"savedInputs":[{"id":"lost"}],"version":3})", std::string("ok:") + kDefaultPretty},
        ReadCase{R"({"servers":[],"servers":[]})", "err:duplicate field `servers`"},
        ReadCase{R"({"ui":null})", "err:invalid type: null, expected struct UiPrefs"},
        ReadCase{R"({"auto_restore":{"autoStartProxy":"yes"}})", "err:invalid type: string \"yes\", expected a boolean"},
        ReadCase{R"([[],{},[],[],{},{},0])", "err:trailing characters"},
        // A failure deep inside one list element rejects the whole file.
        ReadCase{R"({"saved_inputs":[{},{"createdMs":-1}]})", "err:invalid value: integer `-1`, expected u64"},
        ReadCase{R"({"servers":[{"id":"1","name":"a","name":"b","transport":"stdio","command":"c"}]})",
                 "err:duplicate field `name`"},
        ReadCase{"", "err:parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"}));

TEST(RecordsAppData, OnlyUiThemeKeepsOtherDefaults) {
  auto data = read_app_data_text(R"({"ui":{"theme":"dark"}})");
  ASSERT_TRUE(data);
  // Starts from the defaults and changes one field, so the comparison also covers what the text
  // leaves out.
  AppData expected;
  expected.ui.theme = "dark";
  EXPECT_EQ(*data, expected);
  EXPECT_TRUE(data->ui.fit_width);
}

TEST(RecordsAppData, ArrayFormFromValue) {
  // The first element is servers and the second ui; the other four fields take their defaults.
  auto two = read_app_data(as_ordered(Json::parse(R"([[{"id":"1","name":"n","transport":"stdio","command":"c"}],{"theme":"x"}])")),
                           JsonSource::Value);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->servers.size(), 1u);
  EXPECT_EQ(two->ui.theme, "x");
  EXPECT_EQ(two->proxy, default_proxy_config());
  // The same seven elements are reported by length here, where the text reader speaks of trailing
  // characters.
  auto seven = read_app_data(as_ordered(Json::parse("[[],{},[],[],{},{},0]")), JsonSource::Value);
  ASSERT_FALSE(seven);
  EXPECT_EQ(seven.error(), "invalid length 7, expected fewer elements in array");
}

TEST(RecordsAppData, FullRoundTrip) {
  AppData data;
  // The data uses both transports and strings with quotes, a backslash and a non-ASCII character,
  // so escaping is tried in both directions.
  data.servers.push_back(ServerConfig{"s1", "Local", StdioTransport{"node", {"server.js", "--flag"}, {"API_KEY"}}});
  data.servers.push_back(
      ServerConfig{"s2", "Remote ✓", HttpTransport{"https://example.test/mcp", AuthKind::Bearer, {"X-Org"}, {"X-Trace"}}});
  data.ui.theme = "dark";
  data.ui.text_scale = 125;
  data.saved_inputs.push_back(SavedInput{"i1", "s1", "tools", "echo", "hello", R"({"message":"hi\n"})", 1700000000000});
  data.flags.push_back(Flag{"s1", "tools", "echo", "check \"quotes\"", {true, false, true, false}, "in", std::nullopt});
  data.proxy = ProxyConfig{"custom", "0.0.0.0", 9000, "none"};
  data.auto_restore = AutoRestoreConfig{{"s1"}, true};

  const std::string pretty = write_pretty(write_app_data(data));
  auto back = read_app_data_text(pretty);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, data);
  EXPECT_EQ(write_pretty(write_app_data(*back)), pretty);
  EXPECT_NE(pretty.back(), '\n');
}

TEST(RecordsAutoRestore, Forms) {
  const auto j = write_auto_restore_config(AutoRestoreConfig{});
  EXPECT_EQ(write_compact(j), R"({"autoConnectServers":[],"autoStartProxy":false})");
  EXPECT_EQ(write_compact(j).size(), 48u);
  EXPECT_EQ(write_pretty(j), "{\n  \"autoConnectServers\": [],\n  \"autoStartProxy\": false\n}");
}

TEST(RecordsAppInfo, NamesTheRunningBuild) {
  const auto info = current_app_info();
  EXPECT_EQ(info.name, "MCP Korvane");
  EXPECT_EQ(info.version, kProductVersion);
#if defined(__linux__) && defined(__x86_64__)
  // The platform and arch values depend on the build, so the exact text is checked on one target
  // only. The version is spliced in, so a new one needs no change here.
  const std::string version(kProductVersion);
  EXPECT_EQ(write_app_info(info),
            R"({"name":"MCP Korvane","version":")" + version + R"(","platform":"linux","arch":"x86_64"})");
#endif
}

}  // namespace
}  // namespace korvane
