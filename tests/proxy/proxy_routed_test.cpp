/*
 * Sends MCP requests through the proxy and checks two things: what the client gets back and what
 * the flow log keeps of the call. A client opened without a server id uses the aggregate endpoint,
 * where a slug prefix or a listed URI picks the server; one opened with an id reaches that server
 * with names as they are. The tests connect servers first, then open clients and make calls, and
 * read the flows last. Flows stand in call order, so an index into them depends on the sequence of
 * calls before it.
 */
#include "proxy_handler_fixture.hpp"

#include "mcp/mcp_test_support.hpp"

namespace korvane::testing {
namespace {

using ProxyHandlerRouting = ProxyHandlerFixture;
using ProxyHandlerCancel = ProxyHandlerFixture;

// A notification without a progressToken yields null here, which equals no string, so it is passed
// over. Progress can arrive apart from the response, so callers poll this with eventually rather
// than ask once.
bool progress_seen(const ProxyClient& client, const std::string& token) {
  for (const auto& n : client.recorder->notifications()) {
    if (n.method == "notifications/progress" && n.params.value("progressToken", Json()) == token) return true;
  }
  return false;
}

// The at() calls throw on a missing member, so a result without content fails the test instead of
// passing for an empty text.
std::string first_text(const Json& result) { return result.at("content").at(0).at("text").get<std::string>(); }

TEST_F(ProxyHandlerRouting, ToolCallsGoToTheServerThePrefixNames) {
  connect_both();
  auto aggregate = open_client(std::nullopt);
  auto own = open_client(kUpstreamId);

  auto echoed = call(aggregate, "tools/call", test::tool_call("beta__echo", {{"message", "hi"}}));
  ASSERT_TRUE(echoed) << echoed.error().message();
  EXPECT_EQ(first_text(*echoed), "upstream echo: hi");
  auto everything = call(aggregate, "tools/call", test::tool_call("alpha__echo", {{"message", "hi"}}));
  ASSERT_TRUE(everything);
  // The everything server words its echo in its own way; a text unlike the scripted one is enough
  // to show that alpha did not lead to beta.
  EXPECT_NE(first_text(*everything), "upstream echo: hi");
  // Only the first "__" ends the slug; on a server's own endpoint the name goes unchanged.
  auto nested = call(aggregate, "tools/call", test::tool_call("beta__a__b", Json::object()));
  ASSERT_TRUE(nested);
  EXPECT_EQ(first_text(*nested), "a__b reached");
  auto plain = call(own, "tools/call", test::tool_call("a__b", Json::object()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(first_text(*plain), "a__b reached");

  auto recorded = flows();
  ASSERT_EQ(recorded.size(), 4u);
  // The log keeps the name as the client sent it, prefix included, both in the method and in the
  // request text.
  EXPECT_EQ(recorded[0].method, "tools/call beta__echo");
  EXPECT_EQ(recorded[0].status, 200);
  EXPECT_EQ(recorded[0].server_id, kUpstreamId);
  EXPECT_EQ(recorded[0].server_name, "Upstream");
  EXPECT_EQ(recorded[0].slug, "beta");
  EXPECT_EQ(recorded[0].req_json, payload_json_text(test::tool_call("beta__echo", {{"message", "hi"}})));
  EXPECT_EQ(recorded[0].res_json, payload_json_text(*echoed));
  EXPECT_EQ(recorded[1].server_name, "Everything");
  // The fourth call was made on the server's own endpoint: its name holds no slug, so the slug
  // logged with it comes from the endpoint.
  EXPECT_EQ(recorded[3].method, "tools/call a__b");
  EXPECT_EQ(recorded[3].slug, "beta");
}

// Two kinds of failure are told apart. A name that picks no server gives -32602 and is logged as
// 404 without a server name; a known server without a connection gives -32603 and is logged as 500
// under its name. The everything server is left unconnected here, so alpha is known but cannot be
// reached.
TEST_F(ProxyHandlerRouting, NamesThatRouteNowhereAndServersWithoutConnection) {
  connect_upstream();
  auto client = open_client(std::nullopt);
  struct Case {
    std::string method;
    std::string name;
    JsonRpcError error;
    std::uint16_t status;
    std::string server_name;
  };
  // The unroutable names cover a missing separator, an unknown slug, an empty slug and a slug in
  // the wrong case: Alpha does not match alpha.
  const std::vector<Case> cases = {
      {"tools/call", "echo", {-32602, "unknown tool 'echo': expected '{slug}__{tool}'", std::nullopt}, 404, ""},
      {"tools/call", "nope__echo", {-32602, "unknown tool 'nope__echo': expected '{slug}__{tool}'", std::nullopt}, 404,
       ""},
      {"tools/call", "__echo", {-32602, "unknown tool '__echo': expected '{slug}__{tool}'", std::nullopt}, 404, ""},
      {"prompts/get", "Alpha__simple-prompt",
       {-32602, "unknown prompt 'Alpha__simple-prompt': expected '{slug}__{prompt}'", std::nullopt}, 404, ""},
      {"tools/call", "gone__echo", {-32603, "not connected: srv-gone", std::nullopt}, 500, "Gone"},
      {"prompts/get", "alpha__simple-prompt", {-32603, "not connected: srv-everything", std::nullopt}, 500,
       "Everything"},
  };
  for (const auto& c : cases) {
    auto outcome = call(client, c.method, {{"name", c.name}, {"arguments", Json::object()}});
    EXPECT_EQ(error_of(outcome), c.error) << c.name;
  }
  auto recorded = flows();
  // Refused calls are logged too, one flow per case, so one index serves both lists.
  ASSERT_EQ(recorded.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(recorded[i].method, cases[i].method + " " + cases[i].name);
    EXPECT_EQ(recorded[i].status, cases[i].status);
    EXPECT_EQ(recorded[i].server_name, cases[i].server_name);
    // The logged text keeps the error's message but not its code.
    EXPECT_EQ(recorded[i].res_json, payload_json_text(Json{{"error", cases[i].error.message}}));
  }
}

// The scripted server's code -32602 is also the one the proxy gives for unroutable names. The
// logged status separates them: beta was found, so this is a 500 and not a 404.
TEST_F(ProxyHandlerRouting, UpstreamErrorsPassUnchanged) {
  connect_upstream();
  auto client = open_client(std::nullopt);
  auto outcome = call(client, "tools/call", test::tool_call("beta__missing", Json::object()));
  EXPECT_EQ(error_of(outcome), (JsonRpcError{-32602, "MCP error -32602: unknown tool missing", std::nullopt}));
  ASSERT_EQ(flows().size(), 1u);
  EXPECT_EQ(flows()[0].status, 500);
}

// An upstream whose connection ends during the call: the client learns what ended it.
TEST_F(ProxyHandlerRouting, AnUpstreamsEndReachesTheClientWithItsReason) {
  struct Case {
    const char* tool;
    const char* message;
  };
  const Case cases[] = {
      {"long_line", "Transport closed: the server sent a line longer than 300000 bytes"},
      {"exit", "Transport closed: the server closed its output"},
  };
  StdioConnectOptions options;
  // The long_line message repeats this number, so the two have to change together.
  options.stdio.limits.max_line_bytes = 300000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    // The call below ends the connection, so each pass connects anew; the close at the end of the
    // pass comes before the next connect under the same id.
    connect_upstream(options);
    auto client = open_client(std::nullopt);
    const std::string name = std::string("beta__") + c.tool;
    auto outcome = call(client, "tools/call", test::tool_call(name, Json::object()));
    EXPECT_EQ(error_of(outcome), (JsonRpcError{-32603, c.message, std::nullopt}));
    auto recorded = flows();
    // Flows add up across the passes, so the newest one belongs to this call.
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back().method, "tools/call " + name);
    EXPECT_EQ(recorded.back().status, 500);
    EXPECT_EQ(recorded.back().res_json, payload_json_text(Json{{"error", c.message}}));
    (void)test::run_on(runtime, mcp->close_connection(kUpstreamId));
  }
}

// A URI carries no slug, so on the aggregate endpoint the servers' resource listings decide where
// it goes.
TEST_F(ProxyHandlerRouting, ResourceRequestsGoToTheServerThatListsTheUri) {
  connect_both();
  auto client = open_client(std::nullopt);

  // Found on the scripted server's second page, after the everything server was asked.
  auto read = call(client, "resources/read", {{"uri", "test://second"}});
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->at("contents").at(0).at("text"), "contents of test://second");
  auto subscribed = call(client, "resources/subscribe", {{"uri", "test://first"}});
  ASSERT_TRUE(subscribed);
  EXPECT_EQ(*subscribed, Json::object());
  // A URI that only a template matches routes nowhere on the aggregate endpoint.
  auto unknown = call(client, "resources/read", {{"uri", "test://item/7"}});
  EXPECT_EQ(error_of(unknown), (JsonRpcError{-32002, "unknown resource 'test://item/7'", std::nullopt}));
  // ...and goes on unchanged on the server's own endpoint.
  auto own = open_client(kUpstreamId);
  auto direct = call(own, "resources/read", {{"uri", "test://item/7"}});
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->at("contents").at(0).at("text"), "contents of test://item/7");

  auto recorded = flows();
  ASSERT_EQ(recorded.size(), 4u);
  // Resource flows are named by the method alone, without the URI, whereas tool and prompt flows
  // add the name.
  EXPECT_EQ(recorded[0].method, "resources/read");
  EXPECT_EQ(recorded[0].server_name, "Upstream");
  EXPECT_EQ(recorded[1].method, "resources/subscribe");
  EXPECT_EQ(recorded[1].res_json, "{}");
  EXPECT_EQ(recorded[2].status, 404);
  // No server was picked, so the id is absent rather than empty.
  EXPECT_EQ(recorded[2].server_id, std::nullopt);
  EXPECT_EQ(recorded[3].status, 200);
}

// The prompt needs its prefix on the aggregate endpoint, while the completion's ref carries the
// bare name because it is sent on the server's own endpoint.
TEST_F(ProxyHandlerRouting, PromptsAndCompletionsReachTheServer) {
  connect_everything();
  auto aggregate = open_client(std::nullopt);
  auto own = open_client(kEverythingId);

  auto prompt = call(aggregate, "prompts/get", {{"name", "alpha__simple-prompt"}});
  ASSERT_TRUE(prompt) << prompt.error().message();
  EXPECT_FALSE(prompt->at("messages").empty());
  const Json complete = {{"ref", {{"type", "ref/prompt"}, {"name", "completable-prompt"}}},
                         {"argument", {{"name", "department"}, {"value", "E"}}}};
  auto completed = call(own, "completion/complete", complete);
  ASSERT_TRUE(completed) << completed.error().message();
  EXPECT_FALSE(completed->at("completion").at("values").empty());

  auto recorded = flows();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].method, "prompts/get alpha__simple-prompt");
  EXPECT_EQ(recorded[0].server_name, "Everything");
  EXPECT_EQ(recorded[1].method, "completion/complete");
  EXPECT_EQ(recorded[1].status, 200);
  EXPECT_EQ(recorded[1].res_json, payload_json_text(*completed));
}

TEST_F(ProxyHandlerRouting, AggregateLoggingLevelReachesEveryServerAndAlwaysSucceeds) {
  connect_both();
  auto client = open_client(std::nullopt);
  auto set = call(client, "logging/setLevel", {{"level", "debug"}});
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, Json::object());
  // Two servers are connected, but the log holds one flow for the client's one request.
  ASSERT_EQ(flows().size(), 1u);
  EXPECT_EQ(flows()[0].method, "logging/setLevel");
  EXPECT_EQ(flows()[0].status, 200);
  EXPECT_EQ(flows()[0].res_json, "{}");
}

TEST_F(ProxyHandlerCancel, ProgressReachesTheClientAndItsCancelReachesTheServer) {
  connect_both();
  auto client = open_client(std::nullopt);

  // The everything server's progress carries the client's own token back to it.
  auto progress_call = call(client, "tools/call",
                            test::tool_call("alpha__trigger-long-running-operation", {{"duration", 0.2}, {"steps", 2}},
                                            "client-token"));
  ASSERT_TRUE(progress_call) << progress_call.error().message();
  ASSERT_TRUE(eventually([&] { return progress_seen(client, "client-token"); }));

  // Cancelled once the server reports that it holds the call.
  auto pending = testing::call_on(runtime, [&] {
    return client.peer().start_request("tools/call",
                                       test::tool_call("beta__wait_for_cancel", Json::object(), "wait-token"));
  });
  ASSERT_TRUE(eventually([&] { return progress_seen(client, "wait-token"); }));
  auto sent = test::run_on(runtime, client.peer().notify("notifications/cancelled",
                                                         {{"requestId", pending.id()}, {"reason", "user"}}));
  ASSERT_TRUE(sent);
  // A cancelled request is still answered, with an error, so this wait comes to an end.
  auto outcome = test::run_on(runtime, pending.response());
  EXPECT_EQ(error_of(outcome), (JsonRpcError{-32603, "request cancelled by downstream client", std::nullopt}));

  auto seen = call(client, "tools/call", test::tool_call("beta__last_cancel", Json::object()));
  ASSERT_TRUE(seen);
  // The scripted server repeats the reason it was given: it is the proxy's own text, not the
  // client's "user".
  EXPECT_EQ(first_text(*seen), "cancelled by downstream client");
  auto recorded = flows();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[1].method, "tools/call beta__wait_for_cancel");
  // A cancel has a status of its own in the log, although its error code -32603 is shared with
  // lost connections.
  EXPECT_EQ(recorded[1].status, 499);
  EXPECT_EQ(recorded[1].res_json, "{\n  \"error\": \"request cancelled by downstream client\"\n}");
}

}  // namespace
}  // namespace korvane::testing
