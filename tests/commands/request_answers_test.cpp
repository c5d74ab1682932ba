// How a server's results become the window's answers, and the texts of typed arguments.
#include <gtest/gtest.h>

#include "commands/args_json.hpp"
#include "commands/request_answers.hpp"

namespace korvane {
namespace {

// An absent `arguments` and an empty object are different expectations: "" must read as no
// arguments, while "{}" must read as an object without members.
struct ArgsCase {
  std::string text;
  std::optional<Json> arguments;  // absent: no arguments
};

TEST(CommandsToolCallArgs, BlankTextMeansNoArgumentsAndAnObjectIsTakenAsItIs) {
  // Blank covers Unicode white space as well as ASCII, so the three-character row of wide and
  // no-break spaces also gives no arguments. When a key is repeated the last value wins: {"a": 1,
  // "a": 2} reads as a = 2.
  const std::vector<ArgsCase> cases = {
      {"", std::nullopt},
      {"  \n\t\r ", std::nullopt},
      {"\xE3\x80\x80\xC2\xA0\xE2\x80\xA8", std::nullopt},  // ideographic space, no-break space, line separator
      {"{}", Json::object()},
      {" {\"a\": 1, \"b\": [true, null], \"c\": {\"d\": \"x\"}} \n", Json{{"a", 1}, {"b", {true, nullptr}}, {"c", {{"d", "x"}}}}},
      {"{\"a\": 1, \"a\": 2}", Json{{"a", 2}}},
      // Half a surrogate pair, in a value and in a key, reads as U+FFFD.
      {R"({"a": "cut \ud83c", "\udc00": 1})", Json{{"a", "cut \xEF\xBF\xBD"}, {"\xEF\xBF\xBD", 1}}},
  };
  for (const auto& c : cases) {
    auto read = read_args_json(c.text);
    // Blank text passes this check too, because it is a successful read whose inner optional is
    // empty. The streamed read.error() is evaluated only when the assertion fails, so it is not
    // called on a successful read.
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.arguments) << c.text;
  }
}

TEST(CommandsToolCallArgs, AnythingButOneObjectIsRefusedWithTheReadersPosition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1, 2]", "invalid JSON: invalid type: sequence, expected a map at line 1 column 1"},
      {"\n  5", "invalid JSON: invalid type: integer `5`, expected a map at line 2 column 3"},
      {"\"text\"", "invalid JSON: invalid type: string \"text\", expected a map at line 1 column 1"},
      {"null", "invalid JSON: invalid type: null, expected a map at line 1 column 1"},
      {"{", "invalid JSON: parse error at line 1, column 2: syntax error while parsing object key - unexpected end "
            "of input; expected string literal"},
      {"{\"a\": 1} x", "invalid JSON: parse error at line 1, column 10: syntax error while parsing value - invalid "
                       "literal; last read: '1} x'; expected end of input"},
      {"{'a': 1}", "invalid JSON: parse error at line 1, column 2: syntax error while parsing object key - invalid "
                   "literal; last read: '{''; expected string literal"},
      {"{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
       "invalid JSON: JSON nested deeper than 256 levels"},
  };
  for (const auto& [text, expected] : cases) {
    auto read = read_args_json(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), expected) << text;
  }
}

// The top-level members come out as content, structuredContent, isError, _meta, whatever order
// they were given in, while keys inside nested values are sorted, so "text" precedes "type". A
// null structuredContent or _meta is left out, but an isError of false is kept. A result with only
// structuredContent gains an empty content array.
TEST(CommandsToolCallAnswer, KeepsTheResultMembersInTheirOrderAndDropsTheRest) {
  const Json content = Json::array({Json{{"type", "text"}, {"text", "hi"}}});
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"content", content}}, R"({"content":[{"text":"hi","type":"text"}]})"},
      {Json{{"content", content}, {"isError", true}, {"extra", 1}},
       R"({"content":[{"text":"hi","type":"text"}],"isError":true})"},
      {Json{{"_meta", {{"m", 1}}}, {"isError", false}, {"structuredContent", {{"t", 2}}}, {"content", Json::array()}},
       R"({"content":[],"structuredContent":{"t":2},"isError":false,"_meta":{"m":1}})"},
      {Json{{"content", content}, {"structuredContent", nullptr}, {"_meta", nullptr}},
       R"({"content":[{"text":"hi","type":"text"}]})"},
      {Json{{"structuredContent", {{"t", 2}}}}, R"({"content":[],"structuredContent":{"t":2}})"},
  };
  for (const auto& [result, expected] : cases) {
    auto answer = tool_call_answer(result);
    ASSERT_TRUE(answer) << result.dump() << ": " << answer.error();
    EXPECT_EQ(*answer, expected);
  }
}

// A tool result needs a content array or structuredContent, and isError must be a boolean if
// present. An empty object, a content that is a string and a bare array therefore all fail.
TEST(CommandsToolCallAnswer, AResultOfAnotherKindIsNamedInTheFailure) {
  const std::vector<Json> results = {Json::object(), Json{{"contents", Json::array()}},
                                     Json{{"content", "text"}}, Json{{"content", Json::array()}, {"isError", "yes"}},
                                     Json::array()};
  for (const auto& result : results) {
    auto answer = tool_call_answer(result);
    ASSERT_FALSE(answer) << result.dump();
    // The whole result is quoted in compact form, so an empty object gives "protocol: unexpected
    // response: {}".
    EXPECT_EQ(answer.error(), "protocol: unexpected response: " + result.dump());
  }
}

TEST(CommandsResourcesAnswer, ResourceContentsAndPromptMessagesOnly) {
  const Json contents = Json::array({Json{{"uri", "demo://a"}, {"text", "A"}, {"mimeType", "text/plain"}}});
  // The _meta member is dropped here, unlike in a tool answer, which carries it through.
  auto read = resource_read_answer(Json{{"contents", contents}, {"_meta", {{"x", 1}}}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, R"({"contents":[{"mimeType":"text/plain","text":"A","uri":"demo://a"}]})");

  const Json messages = Json::array({Json{{"role", "user"}, {"content", {{"type", "text"}, {"text", "q"}}}}});
  auto described = prompt_get_answer(Json{{"messages", messages}, {"description", "d"}, {"_meta", {}}});
  ASSERT_TRUE(described) << described.error();
  EXPECT_EQ(*described, R"({"description":"d","messages":[{"content":{"text":"q","type":"text"},"role":"user"}]})");
  // Without a description the answer has no such member at all, rather than a null one.
  auto plain = prompt_get_answer(Json{{"messages", messages}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, R"({"messages":[{"content":{"text":"q","type":"text"},"role":"user"}]})");
}

TEST(CommandsResourcesAnswer, AResultOfAnotherKindIsAnUnexpectedResponse) {
  // An answer meant for the other request is refused too: messages do not pass for a resource, nor
  // contents for a prompt. Unlike the tool answer's failure, this text does not quote the result.
  for (const Json& result : {Json::object(), Json{{"messages", Json::array()}}, Json{{"contents", "x"}}}) {
    auto read = resource_read_answer(result);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "protocol: Unexpected response type");
  }
  // The description is optional but must be text, so the number 3 fails the whole answer even
  // though its messages are an array.
  for (const Json& result : {Json::object(), Json{{"contents", Json::array()}},
                             Json{{"messages", Json::array()}, {"description", 3}}}) {
    auto got = prompt_get_answer(result);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "protocol: Unexpected response type");
  }
}

TEST(CommandsResourcesAnswer, RequestFailuresUseTheConnectionsTexts) {
  // A server's error keeps its code and message in the text. A closed transport adds ": " and the
  // reason only when it has one, which is why the next two checks differ just in their ending.
  EXPECT_EQ(request_failure_answer(ServiceError{ServiceError::Rpc{JsonRpcError{-32602, "Unknown resource", std::nullopt}}})
                .error(),
            "protocol: Mcp error: -32602: Unknown resource");
  EXPECT_EQ(request_failure_answer(ServiceError{ServiceError::TransportClosed{}}).error(),
            "protocol: Transport closed");
  EXPECT_EQ(request_failure_answer(ServiceError{ServiceError::TransportClosed{"the server closed its output"}}).error(),
            "protocol: Transport closed: the server closed its output");
  EXPECT_EQ(request_failure_answer(ServiceError{ServiceError::Cancelled{"cancelled by user"}}).error(),
            "protocol: task cancelled for reason cancelled by user");
}

}  // namespace
}  // namespace korvane
