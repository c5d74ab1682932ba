/*
 * Covers the text formats exchanged between the page and the native side. Messages from the page
 * are decoded to a command name and arguments, replies are wrapped as "ok" or "err", and window
 * events become one script for the page to run. Answers and event payloads arrive as JSON text and
 * are inserted unchanged, while names and errors are plain text and must be quoted.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/bridge_message.hpp"
#include "shell/page_script.hpp"
#include "support/files.hpp"

namespace korvane {
namespace {

TEST(ShellBridgeMessage, DecodesTheCommandAndItsArguments) {
  auto message = decode_invoke_message(R"({"cmd":"server_connect","args":{"id":"s1"}})");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->cmd, "server_connect");
  // The nested braces build an object with the member "id", not an array.
  EXPECT_EQ(message->args, Json({{"id", "s1"}}));

  // Missing and null arguments both become an empty object, so a command can look up members
  // without first checking for null.
  for (const char* text : {R"({"cmd":"servers_list"})", R"({"cmd":"servers_list","args":null})"}) {
    auto bare = decode_invoke_message(text);
    ASSERT_TRUE(bare) << text;
    EXPECT_EQ(bare->args, Json::object()) << text;
  }
  // Arguments of another type pass through; the command's own reading refuses them.
  EXPECT_EQ(decode_invoke_message(R"({"cmd":"x","args":[1]})")->args, Json::array({1}));
}

TEST(ShellBridgeMessage, RefusesMessagesWithoutACommandName) {
  // The first three have no object to look in and get the short message. The others are objects
  // whose name is absent, not a string or empty.
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid command message"},
      {"not json", "invalid command message"},
      {"[\"servers_list\"]", "invalid command message"},
      {"{}", "invalid command message: missing command name"},
      {R"({"cmd":42})", "invalid command message: missing command name"},
      {R"({"cmd":""})", "invalid command message: missing command name"},
  };
  for (auto [text, error] : cases) {
    auto message = decode_invoke_message(text);
    ASSERT_FALSE(message) << text;
    EXPECT_EQ(message.error(), error) << text;
  }
}

TEST(ShellBridgeMessage, ArgumentsNestedTooDeepAreRefusedBeforeTheyAreRead) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The second text has no command name either, yet its error speaks of depth: that check comes
  // before the message's shape is looked at.
  for (const std::string& text : {R"({"cmd":"tool_call","args":{"arguments":)" + deep + "}}", deep}) {
    auto message = decode_invoke_message(text);
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error(), "invalid command message: JSON nested deeper than 256 levels");
  }
  // The message object is one level and these arrays add 255, which makes exactly the 256 allowed.
  // One more array would be refused.
  const std::string allowed = std::string(255, '[') + std::string(255, ']');
  auto message = decode_invoke_message(R"({"cmd":"tool_call","args":)" + allowed + "}");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->args.dump(), allowed);
}

TEST(ShellBridgeMessage, RepliesCarryTheAnswerOrTheErrorText) {
  // The answer is JSON text already. Quoting it again would hand the page a string instead of an
  // object.
  EXPECT_EQ(encode_reply(std::string(R"({"a":[1,2]})")), R"({"ok":{"a":[1,2]}})");
  EXPECT_EQ(encode_reply(std::string("null")), R"({"ok":null})");
  // An empty answer has to become null, as nothing after the colon would be invalid JSON.
  EXPECT_EQ(encode_reply(std::string()), R"({"ok":null})");
  EXPECT_EQ(encode_reply(std::unexpected(std::string("not connected: \"s1\"\n"))),
            R"({"err":"not connected: \"s1\"\n"})");
}

TEST(ShellBridgeMessage, EventScriptQuotesEachNameAndPassesEachPayloadInOrder) {
  // The second name contains a quote and a closing bracket that would end the call early if it
  // were not escaped. The third event has no payload and is sent as null, and its "key" does not
  // appear in the script.
  const WindowEvent events[] = {
      {"server-status", R"({"id":"a","status":"connected"})", {}}, {"x\"); alert(1); (\"", "1", {}}, {"e", "", "key"}};
  // The leading test of `window.__KORVANE__` makes the script do nothing on a page where the
  // bridge is not installed.
  EXPECT_EQ(events_delivery_script(events),
            R"(window.__KORVANE__&&window.__KORVANE__.__emitBatch([["server-status",{"id":"a","status":"connected"}],)"
            R"(["x\"); alert(1); (\"",1],["e",null]]);)");
  // No events still give a valid call with an empty list.
  EXPECT_EQ(events_delivery_script({}), "window.__KORVANE__&&window.__KORVANE__.__emitBatch([]);");
}

TEST(ShellBridgeMessage, PageScriptPostsToTheNamedHandler) {
  const auto script = page_bridge_script();
  // The script spells out the handler's name, which must equal `kMessageHandlerName`. Changing
  // only one of them would leave the page posting to a handler that does not exist.
  EXPECT_NE(script.find("window.webkit.messageHandlers.korvane"), std::string_view::npos);
  EXPECT_NE(script.find("__KORVANE__"), std::string_view::npos);
  EXPECT_EQ(kMessageHandlerName, "korvane");
}

TEST(ShellBridgeMessage, PageScriptIsTheBridgeFileTheFrontEndTestsRun) {
  const char* source = std::getenv("KORVANE_SOURCE_DIR");
  // An unset variable fails the test instead of skipping it, so a run without the source path is
  // noticed.
  ASSERT_NE(source, nullptr);
  const auto file = std::filesystem::path(source) / "src/shell/page_bridge.js";
  ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
  // Compared byte for byte: after an edit to the file, the script built into the program must be
  // brought up to date too.
  EXPECT_EQ(page_bridge_script(), testing::read_file(file));
}

}  // namespace
}  // namespace korvane
