/*
 * Checks the defaults of the interface preferences, their compact and indented JSON forms, and
 * what the reader accepts. Many expected outcomes are the default record with a few members
 * replaced by `with`, so such a case also proves that the members it does not name keep their
 * defaults. The table's input is parsed first; a separate test reads text directly and covers
 * repeated keys and the message for extra elements.
 */
#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/ui_prefs.hpp"

namespace korvane {
namespace {

using testing::ReadCase;

constexpr const char* kDefaultCompact =
    R"({"contextBudgetTokens":200000,"railCollapsed":false,"explorerCollapsed":false,"fitWidth":true,)"
    R"("theme":"auto","textScale":100,"lineSpacing":"normal","autoUpdate":true,"reconnectOnLaunch":true,)"
    R"("crashReports":true,"analytics":false})";

std::string with(const std::string& member_and_value) {
  // The default compact form with one member replaced, for expected outcomes.
  auto j = write_ui_prefs(default_ui_prefs());
  // The braces make the argument a whole object, so several comma-separated members can be
  // replaced at once.
  auto patch = OrderedJson::parse("{" + member_and_value + "}");
  // Assigning to an existing key keeps its place, so the result stays in the writer's order; a
  // misspelled key would be added as a twelfth member and the comparison would fail.
  for (const auto& [k, v] : patch.items()) j[k] = v;
  return "ok:" + write_compact(j);
}

std::string from_value(const std::string& text) {
  return testing::outcome_from_value(text, read_ui_prefs, write_ui_prefs);
}

TEST(RecordsUiPrefs, DefaultForms) {
  auto compact = write_compact(write_ui_prefs(default_ui_prefs()));
  EXPECT_EQ(compact, kDefaultCompact);
  EXPECT_EQ(compact.size(), 229u);
  auto pretty = write_pretty(write_ui_prefs(default_ui_prefs()));
  // Eleven members and two braces make 13 lines, hence 12 line breaks and none at the end.
  EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 12);
  EXPECT_EQ(pretty.substr(0, 34), "{\n  \"contextBudgetTokens\": 200000,");
  EXPECT_EQ(pretty.substr(pretty.size() - 23), "\n  \"analytics\": false\n}");
}

class RecordsUiPrefsValues : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RecordsUiPrefsValues, ReadsOrFails) { EXPECT_EQ(from_value(GetParam().input), GetParam().expected); }

// textScale stops at 4294967295, the largest u32, and one more fails on its value. A fraction or
// exponent makes a number floating point, so 100.0 and 1e2 fail on their type with the same
// message. theme is not checked against a list: `solarized` and the empty string are kept. `Theme`
// is an unknown key and is ignored, and `[]` gives the defaults just as `{}` does.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordsUiPrefsValues,
    ::testing::Values(
        ReadCase{"{}", std::string("ok:") + kDefaultCompact},
        ReadCase{"[]", std::string("ok:") + kDefaultCompact},
        ReadCase{R"({"textScale":150})", with(R"("textScale":150)")},
        ReadCase{R"({"textScale":4294967295})", with(R"("textScale":4294967295)")},
        ReadCase{R"({"textScale":4294967296})", "err:invalid value: integer `4294967296`, expected u32"},
        ReadCase{R"({"textScale":-1})", "err:invalid value: integer `-1`, expected u32"},
        ReadCase{R"({"textScale":1.5})", "err:invalid type: floating point `1.5`, expected u32"},
        ReadCase{R"({"textScale":100.0})", "err:invalid type: floating point `100.0`, expected u32"},
        ReadCase{R"({"textScale":1e2})", "err:invalid type: floating point `100.0`, expected u32"},
        ReadCase{R"({"contextBudgetTokens":18446744073709551615})",
                 with(R"("contextBudgetTokens":18446744073709551615)")},
        ReadCase{R"({"contextBudgetTokens":-1})", "err:invalid value: integer `-1`, expected u64"},
        ReadCase{R"({"theme":null})", "err:invalid type: null, expected a string"},
        ReadCase{R"({"theme":"solarized"})", with(R"("theme":"solarized")")},
        ReadCase{R"({"theme":""})", with(R"("theme":"")")},
        ReadCase{R"({"Theme":"dark"})", std::string("ok:") + kDefaultCompact},
        ReadCase{R"({"fitWidth":"yes"})", "err:invalid type: string \"yes\", expected a boolean"},
        ReadCase{R"({"analytics":1})", "err:invalid type: integer `1`, expected a boolean"},
        // Members of a parsed value are visited in key order, so the first wrong key decides.
        ReadCase{R"({"theme":1,"analytics":2})", "err:invalid type: integer `2`, expected a boolean"},
        ReadCase{R"([5,true,true,false,"dark"])",
                 with(R"("contextBudgetTokens":5,"railCollapsed":true,"explorerCollapsed":true,"fitWidth":false,"theme":"dark")")},
        ReadCase{R"([1,false,false,true,"auto",100,"normal",true,true,true,false,null])",
                 "err:invalid length 12, expected fewer elements in array"},
        ReadCase{"\"prefs\"", "err:invalid type: string \"prefs\", expected struct UiPrefs"},
        ReadCase{"null", "err:invalid type: null, expected struct UiPrefs"}));

// A repeated `other` passes because unknown keys are skipped, while a repeated `theme` is an
// error. Twelve elements, reported by their length as a parsed value, end here in trailing
// characters.
TEST(RecordsUiPrefs, TextFormRefusesRepeatedKnownKeysOnly) {
  auto read = [](const std::string& text) {
    return testing::outcome_from_text(text, read_ui_prefs, write_ui_prefs);
  };
  EXPECT_EQ(read(R"({"theme":"a","theme":"b"})"), "err:duplicate field `theme`");
  EXPECT_EQ(read(R"({"other":1,"other":2,"theme":"b"})"), with(R"("theme":"b")"));
  EXPECT_EQ(read(R"([1,false,false,true,"auto",100,"normal",true,true,true,false,0])"), "err:trailing characters");
}

TEST(RecordsUiPrefs, ValueAndSeqEntryPoints) {
  auto prefs = read_ui_prefs(as_ordered(Json::parse(R"({"crashReports":false})")), JsonSource::Value);
  ASSERT_TRUE(prefs);
  // The default is true, so false here shows that the member was read, while fit_width below keeps
  // its default.
  EXPECT_FALSE(prefs->crash_reports);
  EXPECT_TRUE(prefs->fit_width);
  auto seq = read_ui_prefs(as_ordered(Json::parse("[7]")), JsonSource::Value);
  ASSERT_TRUE(seq);
  EXPECT_EQ(seq->context_budget_tokens, 7u);
}

}  // namespace
}  // namespace korvane
