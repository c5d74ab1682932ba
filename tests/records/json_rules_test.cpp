/*
 * Pins down how JSON text becomes values, how values become text again and how they are named in
 * error messages. `parse_json_text` yields an ordered value or an error text, and the writers or
 * `describe_json_value` turn a value into a string that is compared exactly. Two value types meet
 * here: OrderedJson keeps members in text order, repeats included, while Json sorts them and keeps
 * one per key.
 */
#include <gtest/gtest.h>

#include "records/json_read.hpp"
#include "records/json_text.hpp"

namespace korvane {
namespace {

TEST(RecordsJsonText, KeepsRepeatedKeysInTextOrder) {
  auto parsed = parse_json_text(R"({"b":1,"a":{"x":[1,{"y":2}]},"b":3})");
  ASSERT_TRUE(parsed);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(write_compact(*parsed), R"({"b":1,"a":{"x":[1,{"y":2}]},"b":3})");
}

TEST(RecordsJsonText, ParseFailuresAreTexts) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "nul", "{} x"}) {
    auto parsed = parse_json_text(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_FALSE(parsed.error().empty());
    // The library starts its messages with this prefix, so finding it would mean one was passed on
    // unchanged.
    EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << parsed.error();
  }
}

TEST(RecordsJsonText, EscapesOnlyQuoteBackslashAndControls) {
  std::string text = "q\" b\\ \b\t\n\f\r \x01\x1f \x7f é ✓ /";
  EXPECT_EQ(write_compact(OrderedJson(text)), "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f \x7f é ✓ /\"");
}

TEST(RecordsJsonText, PrettyLayout) {
  OrderedJson j = OrderedJson::object();
  j["list"] = OrderedJson::array({1, "two"});
  j["empty_list"] = OrderedJson::array();
  j["empty_object"] = OrderedJson::object();
  j["nested"] = OrderedJson::object({{"flag", true}});
  EXPECT_EQ(write_pretty(j),
            "{\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"two\"\n"
            "  ],\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"nested\": {\n"
            "    \"flag\": true\n"
            "  }\n"
            "}");
}

TEST(RecordsJsonText, FreeValuesWriteMembersSorted) {
  Json free = Json::parse(R"({"z":1,"a":{"y":2,"b":3}})");
  EXPECT_EQ(write_compact(free), R"({"a":{"b":3,"y":2},"z":1})");
  // Held inside a record, a free value keeps its sorted order.
  OrderedJson record = OrderedJson::object();
  // The conversion takes members in the order `free` iterates them, already sorted, so the ordered
  // type then holds "a" before "z".
  record["value"] = OrderedJson(free);
  EXPECT_EQ(write_compact(record), R"({"value":{"a":{"b":3,"y":2},"z":1}})");
}

// Number texts come from the parsed value and not from the source: 1e2 and 100.0 both read
// `100.0`, keeping the fraction that marks them as floating point.
TEST(RecordsJsonRead, DescribesFoundValues) {
  struct Case {
    const char* json;
    const char* description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"100.0", "floating point `100.0`"},
      {"1e2", "floating point `100.0`"},
      {"\"a\\\"b\"", "string \"a\\\"b\""},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_json_value(*parse_json_text(c.json)), c.description) << c.json;
  }
}

TEST(RecordsJsonRead, UnknownVariantTexts) {
  constexpr std::string_view two[] = {"stdio", "http"};
  constexpr std::string_view three[] = {"none", "bearer", "oauth"};
  // Two choices are joined by "or", three are listed after "one of"; the refused name is shown
  // with its case kept.
  EXPECT_EQ(unknown_variant("sse", two), "unknown variant `sse`, expected `stdio` or `http`");
  EXPECT_EQ(unknown_variant("Bearer", three), "unknown variant `Bearer`, expected one of `none`, `bearer`, `oauth`");
}

TEST(RecordsJsonText, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  EXPECT_TRUE(is_valid_utf8("é ✓ 𝄞"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));           // cut in the middle
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));       // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));   // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
}

}  // namespace
}  // namespace korvane
