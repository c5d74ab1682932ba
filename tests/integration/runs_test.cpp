// A connected everything server, over stdio and over streamable HTTP, exercised through the
// program: its catalog with the token sums, tool runs with progress and cancellation, tool
// errors, resource reads, prompts, and the texts for badly typed arguments.
#include <algorithm>
#include <chrono>
#include <optional>

#include "integration/integration_support.hpp"

namespace korvane::integration {
namespace {

// Runs each test once per transport: set-up registers the everything server with the harness,
// keeps the id it gets back and connects it, and the tests then name that id in harness commands.
// Over HTTP the server must be up before its URL can be registered; over stdio only a command line
// is handed over. Answers are unwrapped as a value or an error text, while progress and health
// arrive apart from them as events, tied to a run by its token or to the server by its id.
class IntegrationRuns : public IntegrationTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // A fatal assertion in here makes GoogleTest skip the test body, so no test runs against a
  // server that failed to register or connect.
  void SetUp() override {
    IntegrationTest::SetUp();
    if (GetParam() == "http") {
      http_server_.emplace(std::vector<std::string>{everything_server().string(), "streamableHttp"});
      ASSERT_TRUE(http_server_->running());
      server_id_ = add_http_server("Everything", http_server_->url());
    } else {
      server_id_ = add_stdio_server("Everything", node_program(), {everything_server().string(), "stdio"});
    }
    ASSERT_FALSE(server_id_.empty());
    auto connected = harness().call("server_connect", {{"id", server_id_}});
    ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  }

  // The arguments travel as text inside the command, not as a JSON value, which lets a test send
  // malformed or oversized JSON through the same path.
  Json call_tool(const std::string& tool, const std::string& args_json, const std::string& run_token) {
    return harness().call("tool_call",
                          {{"id", server_id_}, {"tool", tool}, {"argsJson", args_json}, {"runToken", run_token}});
  }
  // Keeps arrival order. An event without a token reads as an empty one, so it is passed over
  // unless the run token asked for is itself empty.
  std::vector<Json> progress_of(const std::string& run_token) {
    std::vector<Json> out;
    for (const auto& event : harness().events_named("server-progress")) {
      if (event["payload"].value("token", "") == run_token) out.push_back(event["payload"]);
    }
    return out;
  }

  // Empty in the stdio runs. A member rather than a local of SetUp, so that the server lasts as
  // long as the test does.
  std::optional<NodeServer> http_server_;
  std::string server_id_;
};

std::uint64_t token_sum(const Json& items) {
  std::uint64_t sum = 0;
  for (const auto& item : items) sum += item["tokens"].get<std::uint64_t>();
  return sum;
}

// The result points into `items`, which must outlive it; null means no match, and the first of
// several equal names wins.
const Json* find_named(const Json& items, const std::string& name) {
  for (const auto& item : items) {
    if (item["name"] == name) return &item;
  }
  return nullptr;
}

TEST_P(IntegrationRuns, TheCatalogListsEveryKindWithItsTokenSums) {
  const Json catalog = ok_value(harness().call("server_catalog", {{"id", server_id_}}));
  ASSERT_TRUE(catalog.is_object());
  const Json& per_kind = catalog["perKindTokens"];
  for (const char* kind : {"tools", "resources", "templates", "prompts"}) {
    // An empty list would pass the sum check as 0 == 0, and the lookups of element 0 further down
    // rely on there being one.
    ASSERT_FALSE(catalog[kind].empty()) << kind;
    EXPECT_EQ(per_kind[kind].get<std::uint64_t>(), token_sum(catalog[kind])) << kind;
    // An item counted as zero would leave the sums matching, so each is checked by itself.
    for (const auto& item : catalog[kind]) EXPECT_GT(item["tokens"].get<std::uint64_t>(), 0u) << item.dump();
  }
  EXPECT_EQ(catalog["totalTokens"].get<std::uint64_t>(),
            per_kind["tools"].get<std::uint64_t>() + per_kind["resources"].get<std::uint64_t>() +
                per_kind["templates"].get<std::uint64_t>() + per_kind["prompts"].get<std::uint64_t>());
  EXPECT_FALSE(catalog.contains("warnings"));

  const Json* echo = find_named(catalog["tools"], "echo");
  ASSERT_TRUE(echo);
  EXPECT_EQ((*echo)["inputSchema"]["properties"]["message"]["type"], "string");
  const Json* args_prompt = find_named(catalog["prompts"], "args-prompt");
  ASSERT_TRUE(args_prompt);
  EXPECT_EQ((*args_prompt)["arguments"][0]["name"], "city");
  EXPECT_TRUE(catalog["resources"][0]["uri"].is_string());
  EXPECT_TRUE(catalog["templates"][0]["uriTemplate"].is_string());

  // The listing marks the server as freshly synced.
  auto health = harness().wait_event([&](const Json& e) {
    // A health event for another server, or one whose sync time is still 0, does not end the wait.
    return e["event"] == "server-health" && e["payload"]["id"] == server_id_ && e["payload"]["lastSyncedMs"] > 0;
  });
  EXPECT_FALSE(health.is_null());
}

TEST_P(IntegrationRuns, ALongRunsProgressEventsCarryItsRunToken) {
  const std::string run_token = "3b0c8f4e-0d7a-4c55-9a51-6f1f7d5f2a10";
  const Json result = ok_value(call_tool("trigger-long-running-operation", R"({"duration": 0.6, "steps": 3})", run_token));
  // Compared as a whole object, so an extra member such as an error flag would fail too.
  EXPECT_EQ(result, (Json{{"content",
                           {{{"type", "text"},
                             {"text", "Long running operation completed. Duration: 0.6 seconds, Steps: 3."}}}}}));
  // Each notification is handled on a task of its own: the last may land just after the answer.
  for (int step = 1; step <= 3; ++step) {
    // The outcome of the wait is dropped: a step that never comes shows up as a wrong count below.
    harness().wait_event(
        [&](const Json& e) {
          return e["event"] == "server-progress" && e["payload"]["token"] == run_token && e["payload"]["progress"] == step;
        },
        5s);
  }
  const auto progress = progress_of(run_token);
  ASSERT_EQ(progress.size(), 3u);
  std::vector<double> steps;
  for (const auto& p : progress) {
    EXPECT_EQ(p["id"], server_id_);
    EXPECT_EQ(p["total"], 3);
    EXPECT_FALSE(p.contains("message"));
    steps.push_back(p["progress"].get<double>());
  }
  // Separate tasks may deliver out of order, say 2, 1, 3, so only the set of steps is checked and
  // not their sequence.
  std::sort(steps.begin(), steps.end());
  EXPECT_EQ(steps, (std::vector<double>{1, 2, 3}));
}

TEST_P(IntegrationRuns, ACancelInMidRunEndsTheCallAtOnce) {
  const std::string run_token = "9d2e51a7-3f64-4b0e-8c1d-2a7b6e4f9c03";
  auto& session = harness();
  // Sent without waiting for the answer, which leaves the session free to cancel meanwhile. 30
  // seconds over 60 steps is one step per half second, so the first progress event comes with
  // nearly all of the run still ahead.
  const int call = session.send("tool_call", {{"id", server_id_},
                                              {"tool", "trigger-long-running-operation"},
                                              {"argsJson", R"({"duration": 30, "steps": 60})"},
                                              {"runToken", run_token}});
  // Progress proves that the tool is already running, so the cancel meets a run in flight.
  auto first = session.wait_event([&](const Json& e) {
    return e["event"] == "server-progress" && e["payload"]["token"] == run_token;
  });
  ASSERT_FALSE(first.is_null());
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(ok_value(session.call("run_cancel", {{"runToken", run_token}})).is_null());
  // The limit lies between the 2 seconds allowed below and the 30 of the full run: a slow cancel
  // is still measured, and a natural finish cannot pass for one.
  const Json answer = session.wait_answer(call, 10s);
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  EXPECT_EQ(err_text(answer), "protocol: task cancelled for reason cancelled by user");
  EXPECT_LT(took, 2s);

  // The run is over: cancelling again sends nothing, and the connection serves the next call.
  EXPECT_TRUE(ok_value(session.call("run_cancel", {{"runToken", run_token}})).is_null());
  EXPECT_EQ(ok_value(call_tool("echo", R"({"message": "after"})", "next-run"))["content"][0]["text"], "Echo: after");
}

TEST_P(IntegrationRuns, AToolErrorComesBackAsAValue) {
  // The call itself succeeds; the tool's complaint about "one" travels inside the result, marked
  // by `isError`.
  const Json result = ok_value(call_tool("get-sum", R"({"a": "one", "b": 2})", "run-err"));
  EXPECT_EQ(result["isError"], true);
  ASSERT_FALSE(result["content"].empty());
  EXPECT_EQ(result["content"][0]["type"], "text");
  EXPECT_EQ(ok_value(call_tool("get-sum", R"({"a": 1, "b": 2})", "run-ok"))["content"][0]["text"],
            "The sum of 1 and 2 is 3.");
}

TEST_P(IntegrationRuns, AResourceIsReadByItsUri) {
  const Json catalog = ok_value(harness().call("server_catalog", {{"id", server_id_}}));
  const std::string uri = catalog["resources"][0]["uri"];
  const Json read = ok_value(harness().call("resource_read", {{"id", server_id_}, {"uri", uri}}));
  // On an object this counts members: `contents` is the only one.
  ASSERT_EQ(read.size(), 1u);
  ASSERT_EQ(read["contents"].size(), 1u);
  EXPECT_EQ(read["contents"][0]["uri"], uri);

  // Only the prefix is compared, as the rest of the text is the server's wording.
  const std::string unknown = err_text(harness().call("resource_read", {{"id", server_id_}, {"uri", "demo://nowhere"}}));
  EXPECT_TRUE(unknown.starts_with("protocol: Mcp error: ")) << unknown;
}

TEST_P(IntegrationRuns, APromptIsFilledInWithItsArguments) {
  const Json filled = ok_value(harness().call(
      "prompt_get", {{"id", server_id_}, {"name", "args-prompt"}, {"argsJson", R"({"city": "Paris", "state": "Texas"})"}}));
  EXPECT_EQ(filled, (Json{{"messages",
                           {{{"role", "user"}, {"content", {{"type", "text"}, {"text", "What's weather in Paris, Texas?"}}}}}}}));
  // Arguments of nothing but whitespace count as none given, not as a parse error.
  const Json simple =
      ok_value(harness().call("prompt_get", {{"id", server_id_}, {"name", "simple-prompt"}, {"argsJson", " \n"}}));
  EXPECT_FALSE(simple.contains("description"));
  EXPECT_EQ(simple["messages"][0]["role"], "user");
}

TEST_P(IntegrationRuns, BadlyTypedArgumentsAreRefusedWithTheReadersText) {
  EXPECT_EQ(err_text(call_tool("echo", "[1, 2]", "run-bad")),
            "invalid JSON: invalid type: sequence, expected a map at line 1 column 1");
  // The text breaks off after 12 characters, so the error is reported at column 13.
  EXPECT_EQ(err_text(call_tool("echo", "{\"message\": ", "run-bad")),
            "invalid JSON: parse error at line 1, column 13: syntax error while parsing value - unexpected end of "
            "input; expected '[', '{', or a literal");
  EXPECT_EQ(err_text(harness().call("prompt_get", {{"id", server_id_}, {"name", "args-prompt"}, {"argsJson", "7"}})),
            "invalid JSON: invalid type: integer `7`, expected a map at line 1 column 1");
  // Refused on the text: copying a value this deep would recurse past the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The brackets and the object around them nest 100001 levels, far past the limit of 256.
  EXPECT_EQ(err_text(call_tool("echo", R"({"message": )" + deep + "}", "run-deep")),
            "invalid JSON: JSON nested deeper than 256 levels");
  // The arguments are read before the server is looked up.
  EXPECT_EQ(err_text(harness().call("tool_call", {{"id", "no-such-server"}, {"tool", "echo"}, {"argsJson", "[]"},
                                                  {"runToken", "r"}})),
            "invalid JSON: invalid type: sequence, expected a map at line 1 column 1");
  // Empty arguments pass the reading, so this time the unknown id is what fails; with "[]" the
  // same id never came into it.
  EXPECT_EQ(err_text(harness().call("tool_call", {{"id", "no-such-server"}, {"tool", "echo"}, {"argsJson", ""},
                                                  {"runToken", "r"}})),
            "not connected: no-such-server");
}

// The parameter doubles as the test name's suffix, so a new value must be unique and made of
// letters, digits or underscores. SetUp treats anything but "http" as stdio.
INSTANTIATE_TEST_SUITE_P(Transports, IntegrationRuns, ::testing::Values("stdio", "http"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace korvane::integration
