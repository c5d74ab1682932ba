// The depth limit on outside JSON text and the member scan that reads an id without a parse.
#include <gtest/gtest.h>

#include "records/json_depth.hpp"
#include "records/json_scan.hpp"
#include "records/json_text.hpp"

namespace korvane {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string escapes(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\\n";
  return text;
}

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "1" + std::string(depth, '}');
}

TEST(RecordsJsonDepth, CountsArraysAndObjectsButNotBracketsInStrings) {
  const std::pair<std::string, bool> cases[] = {
      {nested_arrays(256), false},
      {nested_arrays(257), true},
      {nested_objects(256), false},
      {nested_objects(257), true},
      {"[" + std::string("\"") + std::string(1000, '[') + "\"]", false},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", false},  // an escaped quote does not end the string
      {std::string(300, ']') + nested_arrays(3), false},     // stray closers do not go below zero
      {std::string(257, '[') + "1", true},                   // unclosed still counts
      {"[\"a\\\\\"" + std::string(300, '['), true},          // an escaped backslash does not escape the quote
      {"[\"" + escapes(100000) + "\"," + nested_arrays(300) + "]", true},  // brackets after a long escaped text
      {"[\"" + escapes(100000) + std::string(300, '['), false},  // a text that never ends hides its brackets
      {"[\"ends in a backslash \\", false},
  };
  for (const auto& [text, exceeds] : cases) EXPECT_EQ(nesting_exceeds(text), exceeds) << text.substr(0, 40);
  EXPECT_EQ(too_deep_text(), "JSON nested deeper than 256 levels");
}

TEST(RecordsJsonText, ATextNestedTooDeepIsRefusedBeforeItIsParsed) {
  for (const auto& text : {nested_arrays(100000), "{\"servers\":[{\"id\":\"a\",\"x\":" + nested_objects(100000) + "}]}",
                           nested_arrays(257)}) {
    auto parsed = parse_json_text(text);
    ASSERT_FALSE(parsed) << text.substr(0, 40);
    EXPECT_EQ(parsed.error(), "JSON nested deeper than 256 levels");
  }
  EXPECT_TRUE(parse_json_text(nested_arrays(256)));
}

TEST(RecordsJsonScan, FindsATopLevelMemberWithoutParsingTheRest) {
  const std::string deep = nested_arrays(100000);
  struct Case {
    std::string text;
    std::string key;
    std::optional<std::string> member;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"result":{"x":1e400}})", "id", "7"},
      {R"({"result":{"id":1},"id":"a-b"})", "id", R"("a-b")"},  // the nested id is not the top-level one
      {R"( { "id" : -3 , "method":"m"} )", "id", "-3"},
      {R"({"id":1,"id":2})", "id", "2"},  // the last one, as parsers take it
      {R"({"\u0069d":5})", "id", "5"},
      {R"({"i\"d":5,"id":6})", "id", "6"},
      {R"({"a":"}\",{","id":[1,"]"]})", "id", R"([1,"]"])"},
      {R"({"params":)" + deep + R"(,"id":9})", "id", "9"},
      {R"({"id":9,"result":)" + std::string(100000, '['), "id", "9"},  // met before the break
      {R"({"result":[1,"id":9})", "id", std::nullopt},  // the structure breaks before it
      {R"({"result":1})", "id", std::nullopt},
      {R"({"id":})", "id", std::nullopt},
      {R"([{"id":1}])", "id", std::nullopt},
      {"Server started on stdio", "id", std::nullopt},
      {"", "id", std::nullopt},
      {R"({"id":1 "result":2})", "id", "1"},
      {R"({"id)", "id", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_top_level_member(c.text, c.key);
    EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.member) << c.text.substr(0, 60);
  }
}

TEST(RecordsJsonScan, ReadsOnlyAMemberThatIsItselfReadable) {
  EXPECT_EQ(read_top_level_member(R"({"id":"x","args":)" + nested_arrays(100000) + "}", "id"), Json("x"));
  EXPECT_EQ(read_top_level_member(R"({"id":{"a":[1]}})", "id"), (Json{{"a", {1}}}));
  EXPECT_EQ(read_top_level_member(R"({"id":1e400})", "id"), std::nullopt);
  EXPECT_EQ(read_top_level_member(R"({"id":tru})", "id"), std::nullopt);
  EXPECT_EQ(read_top_level_member(R"({"id":)" + nested_arrays(300) + "}", "id"), std::nullopt);
}

}  // namespace
}  // namespace korvane
