// The run commands without a live connection: argument rules, the order of the checks, and that
// nothing stays registered.
#include "commands/commands_fixture.hpp"
#include "mcp_client/manager.hpp"

namespace korvane::testing {
namespace {

// The manager starts with no connections, so every server id is unknown to it and no server
// process is needed. Each test gets a new manager, so a token registered in one test cannot be
// seen in another.
class CommandsToolCallOffline : public CommandsFixture {
 protected:
  void SetUp() override { state->mcp = std::make_shared<McpManager>(); }
};

// No connection exists for srv-x in any row, so an answer about the JSON instead of "not
// connected" shows that the arguments were read first. Blank text and "{}" pass that reading and
// then fail at the lookup.
TEST_F(CommandsToolCallOffline, TypedArgumentsAreReadBeforeTheConnectionIsLookedUp) {
  const std::string not_a_map = "err:invalid JSON: invalid type: sequence, expected a map at line 1 column 1";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":"srv-x","tool":"echo","argsJson":"[1]","runToken":"run-1"})", not_a_map},
      {R"({"id":"srv-x","tool":"echo","argsJson":"","runToken":"run-1"})", "err:not connected: srv-x"},
      {R"({"id":"srv-x","tool":"echo","argsJson":" \n ","runToken":"run-1"})", "err:not connected: srv-x"},
      {R"({"id":"srv-x","tool":"echo","argsJson":"{}","runToken":"run-1"})", "err:not connected: srv-x"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(invoke("tool_call", args.c_str()), expected) << args;
    // Owning a token and having a run under it are separate states, so both are checked. A refused
    // call must leave neither behind, whichever check refused it.
    EXPECT_FALSE(state->mcp->is_own_progress_token("run-1"));
    EXPECT_FALSE(state->mcp->is_run_token("run-1"));
  }
  EXPECT_EQ(invoke("prompt_get", R"({"id":"srv-x","name":"p","argsJson":"[1]"})"), not_a_map);
  EXPECT_EQ(invoke("prompt_get", R"({"id":"srv-x","name":"p","argsJson":"{"})"),
            "err:invalid JSON: parse error at line 1, column 2: syntax error while parsing object key - unexpected "
            "end of input; expected string literal");
  EXPECT_EQ(invoke("prompt_get", R"({"id":"srv-x","name":"p","argsJson":""})"), "err:not connected: srv-x");
}

// The id is repeated as it was sent, with its capital and its space, so "Srv 1" is not turned into
// a slug.
TEST_F(CommandsToolCallOffline, EveryCommandOfAServerWithoutConnectionAnswersNotConnected) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"server_catalog", R"({"id":"Srv 1"})"},
      {"resource_read", R"({"id":"Srv 1","uri":"demo://resource/static/document/x"})"},
      {"prompt_get", R"({"id":"Srv 1","name":"simple-prompt","argsJson":""})"},
      {"tool_call", R"({"id":"Srv 1","tool":"echo","argsJson":"","runToken":"r"})"},
  };
  for (const auto& [name, args] : cases) EXPECT_EQ(invoke(name, args.c_str()), "err:not connected: Srv 1") << name;
}

TEST_F(CommandsToolCallOffline, CancellingATokenWithoutARunAnswersNull) {
  // Cancelling is not an error when there is nothing to cancel, so a cancel that arrives after its
  // run has ended needs no special handling by the caller.
  EXPECT_EQ(invoke("run_cancel", R"({"runToken":"nobody"})"), "ok:null");
  // A token that is only owned (its request not handed over yet) has nothing to cancel either.
  state->mcp->add_own_progress_token("early");
  EXPECT_EQ(invoke("run_cancel", R"({"runToken":"early"})"), "ok:null");
  // Releasing also ends the ownership of a token that never got as far as a run.
  state->mcp->release_run("early");
  EXPECT_FALSE(state->mcp->is_own_progress_token("early"));
}

// Both kinds of refusal name the argument and the command first; the rest tells a missing key from
// a value of the wrong type, such as the integer 7 where a string is expected. These checks come
// before the connection lookup, as no answer here says "not connected".
TEST_F(CommandsToolCallOffline, MissingOrMalformedArgumentsAreRefusedByName) {
  EXPECT_EQ(invoke("tool_call", R"({"id":"s","tool":"t","argsJson":""})"),
            "err:invalid args `runToken` for command `tool_call`: command tool_call missing required key runToken");
  EXPECT_EQ(invoke("run_cancel", R"({"runToken":7})"),
            "err:invalid args `runToken` for command `run_cancel`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(invoke("resource_read", R"({"id":"s"})"),
            "err:invalid args `uri` for command `resource_read`: command resource_read missing required key uri");
  EXPECT_EQ(invoke("prompt_get", R"({"id":"s","argsJson":""})"),
            "err:invalid args `name` for command `prompt_get`: command prompt_get missing required key name");
  EXPECT_EQ(invoke("server_catalog", "{}"),
            "err:invalid args `id` for command `server_catalog`: command server_catalog missing required key id");
}

}  // namespace
}  // namespace korvane::testing
