/*
 * Drives the proxy's MCP handler through whole client sessions and compares both the answers and
 * the flows they leave. Each test opens clients on the aggregate endpoint (no server id) or on one
 * server's own endpoint, connects the upstream servers it needs, sends requests with call, and
 * then reads the log through flows. Requests the proxy answers by itself leave no flow, while the
 * list requests and those meant for a disconnected server leave one each, failures included. The
 * order of the routes set by the fixture decides the order of merged lists.
 */
#include "proxy_handler_fixture.hpp"

#include <algorithm>

#include "records/product.hpp"

namespace korvane::testing {
namespace {

using ProxyHandlerSession = ProxyHandlerFixture;
using ProxyHandlerListing = ProxyHandlerFixture;

// Matches whole names only, so "echo" is not found in a list that holds "alpha__echo".
bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(ProxyHandlerSession, InitializeAnswersTheEndpointsServerInfoAndRegistersTheClient) {
  auto aggregate = open_client(std::nullopt, "first");
  auto own = open_client(kUpstreamId, "second");
  // No route has this id, and the session is opened without an initialize, so "third" is not
  // registered until the call further down.
  auto orphan = open_client(std::string("srv-unrouted"), "third", false);

  auto info = call(aggregate, "initialize", initialize_params("first"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->at("protocolVersion"), "2025-11-25");
  EXPECT_EQ(info->at("serverInfo"), (Json{{"name", "MCP Korvane proxy"}, {"version", kProductVersion}}));
  EXPECT_EQ(info->at("capabilities"),
            (Json{{"prompts", {{"listChanged", true}}},
                  {"resources", {{"subscribe", true}, {"listChanged", true}}},
                  {"tools", {{"listChanged", true}}}}));
  // The three escaped bytes are an em dash in UTF-8. The space after them matters: a hex escape
  // takes in every hex digit that follows, and the "c" of "call" is one.
  EXPECT_EQ(info->at("instructions"),
            "MCP Korvane proxy (aggregate): one endpoint for every server connected in MCP Korvane. Tool and prompt "
            "names are prefixed with the owning server's slug as '{slug}__{name}' \xE2\x80\x94 call them using the "
            "full prefixed name. Resource URIs are unprefixed and routed to the server that lists them.");

  // No server is contacted: the per-server endpoint answers although its server is not connected.
  auto per_server = call(own, "initialize", initialize_params("second"));
  ASSERT_TRUE(per_server);
  // Completions are offered on a server's own endpoint only; the aggregate's capabilities above
  // have no such member.
  EXPECT_EQ(per_server->at("capabilities").at("completions"), Json::object());
  EXPECT_EQ(per_server->at("instructions"),
            "MCP Korvane proxy endpoint for the MCP server 'Upstream': requests are forwarded 1:1, names unprefixed.");
  // Without a route there is no server name to show, so the instructions carry the id instead.
  auto unrouted = call(orphan, "initialize", initialize_params("third"));
  ASSERT_TRUE(unrouted);
  EXPECT_EQ(unrouted->at("instructions"),
            "MCP Korvane proxy endpoint for the MCP server 'srv-unrouted': requests are forwarded 1:1, names "
            "unprefixed.");

  // Every initialize registers, the repeated one included; the session keeps its first params.
  EXPECT_EQ(list_downstream_clients(*proxy), (std::vector<std::string>{"first", "second", "first", "second", "third"}));
  EXPECT_EQ(aggregate.handler->client_params()->at("clientInfo").at("name"), "first");
  EXPECT_TRUE(flows().empty());
}

// No upstream is connected here, so none of these answers can have come from a server, not even on
// the per-server endpoint.
TEST_F(ProxyHandlerSession, RequestsAnsweredByTheProxyItselfLeaveNoFlow) {
  auto aggregate = open_client(std::nullopt);
  auto own = open_client(kUpstreamId);
  struct Case {
    const ProxyClient* client;
    std::string method;
    Json params;
    std::optional<JsonRpcError> error;  // none: the answer is `answer`
    Json answer;
  };
  // A method the proxy does not serve gets -32601 with the method's name as its message. A
  // tools/call with a "task" member is refused with -32603 whatever the member holds, an empty
  // object included.
  const std::vector<Case> cases = {
      {&aggregate, "ping", nullptr, std::nullopt, Json::object()},
      {&own, "ping", nullptr, std::nullopt, Json::object()},
      {&aggregate, "completion/complete",
       {{"ref", {{"type", "ref/prompt"}, {"name", "x"}}}, {"argument", {{"name", "a"}, {"value", "b"}}}},
       std::nullopt, Json{{"completion", {{"values", Json::array()}}}}},
      {&aggregate, "tasks/list", nullptr, JsonRpcError{-32601, "tasks/list", std::nullopt}, nullptr},
      {&own, "tasks/get", {{"taskId", "t"}}, JsonRpcError{-32601, "tasks/get", std::nullopt}, nullptr},
      {&aggregate, "no/such/method", nullptr, JsonRpcError{-32601, "no/such/method", std::nullopt}, nullptr},
      {&aggregate, "tools/call", {{"name", "alpha__echo"}, {"task", Json::object()}},
       JsonRpcError{-32603, "Task processing not implemented", std::nullopt}, nullptr},
      {&own, "tools/call", {{"name", "echo"}, {"task", {{"ttl", 5}}}},
       JsonRpcError{-32603, "Task processing not implemented", std::nullopt}, nullptr},
  };
  for (const auto& c : cases) {
    auto outcome = call(*c.client, c.method, c.params);
    if (c.error) {
      EXPECT_EQ(error_of(outcome), *c.error) << c.method;
    } else {
      ASSERT_TRUE(outcome) << c.method;
      EXPECT_EQ(*outcome, c.answer) << c.method;
    }
  }
  // The initialize requests sent by open_client are covered by this check too.
  EXPECT_TRUE(flows().empty());
}

TEST_F(ProxyHandlerListing, AggregateListsMergeLiveServersInRouteOrderWithPrefixedNames) {
  connect_both();
  auto client = open_client(std::nullopt);

  auto tools = call(client, "tools/list");
  ASSERT_TRUE(tools) << tools.error().message();
  auto names = names_of(*tools, "tools");
  EXPECT_TRUE(contains(names, "alpha__echo"));
  EXPECT_TRUE(contains(names, "alpha__trigger-long-running-operation"));
  // The scripted server's tools follow the everything server's, whichever answered first.
  const std::vector<std::string> beta(names.end() - 4, names.end());
  // The tool "a__b" has the separator in its own name; it gets the slug in front like the others
  // and is otherwise unchanged.
  EXPECT_EQ(beta, (std::vector<std::string>{"beta__echo", "beta__a__b", "beta__wait_for_cancel", "beta__last_cancel"}));
  // The merged list is complete, so there is no cursor for the client to follow.
  EXPECT_FALSE(tools->contains("nextCursor"));
  // Only the name changes.
  EXPECT_EQ(tools->at("tools").back().at("description"), "scripted last_cancel");

  // The scripted server has no prompts: left out, and the answer still succeeds.
  auto prompts = call(client, "prompts/list");
  ASSERT_TRUE(prompts);
  // A search backwards from position 0 can match only at the start, so this tests for the prefix.
  for (const auto& name : names_of(*prompts, "prompts")) EXPECT_EQ(name.rfind("alpha__", 0), 0u) << name;
  // Without this check the loop above would also pass on an empty list.
  EXPECT_FALSE(prompts->at("prompts").empty());

  // Resources are unprefixed; the scripted server's two pages arrive as one.
  auto resources = call(client, "resources/list");
  ASSERT_TRUE(resources);
  auto uris = names_of(*resources, "resources", "uri");
  // The scripted server's route comes second, so its resources are the last two.
  EXPECT_EQ(std::vector<std::string>(uris.end() - 2, uris.end()),
            (std::vector<std::string>{"test://first", "test://second"}));
  auto templates = call(client, "resources/templates/list");
  ASSERT_TRUE(templates);
  EXPECT_EQ(names_of(*templates, "resourceTemplates", "uriTemplate").back(), "test://item/{id}");

  auto recorded = flows();
  // One flow for each client request, not for each server asked or page fetched: the resources
  // took two pages from the scripted server alone.
  ASSERT_EQ(recorded.size(), 4u);
  const std::vector<std::string> methods = {"tools/list", "prompts/list", "resources/list", "resources/templates/list"};
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ(recorded[i].method, methods[i]);
    EXPECT_EQ(recorded[i].status, 200);
    // A merged answer belongs to no single server, so the flow has neither id nor name.
    EXPECT_EQ(recorded[i].server_id, std::nullopt);
    EXPECT_EQ(recorded[i].server_name, "");
    EXPECT_EQ(recorded[i].client, "tester");
    // The requests were sent with null params, which the log shows as an empty object.
    EXPECT_EQ(recorded[i].req_json, "{}");
    EXPECT_EQ(recorded[i].direction, "in");
  }
  // The flow holds the merged answer the client got, prefixed names included.
  EXPECT_EQ(recorded[0].res_json, payload_json_text(*tools));
}

TEST_F(ProxyHandlerListing, PerServerListsAreTheServersOwnCompleteLists) {
  connect_both();
  auto client = open_client(kUpstreamId);

  auto tools = call(client, "tools/list");
  ASSERT_TRUE(tools);
  // The same four tools as in the merged list, here without the "beta__" prefix.
  EXPECT_EQ(names_of(*tools, "tools"), (std::vector<std::string>{"echo", "a__b", "wait_for_cancel", "last_cancel"}));
  // The client's cursor only shows in the flow: the answer starts from the first page.
  auto resources = call(client, "resources/list", {{"cursor", "page-2"}});
  ASSERT_TRUE(resources);
  EXPECT_EQ(names_of(*resources, "resources", "uri"), (std::vector<std::string>{"test://first", "test://second"}));
  // The server's own error on its own endpoint.
  auto prompts = call(client, "prompts/list");
  // The scripted server has no prompts. The aggregate leaves it out and succeeds, but here its
  // error reaches the client with the code intact.
  EXPECT_EQ(error_of(prompts).code, -32601);

  auto recorded = flows();
  ASSERT_EQ(recorded.size(), 3u);
  for (const auto& flow : recorded) {
    EXPECT_EQ(flow.server_id, kUpstreamId);
    EXPECT_EQ(flow.server_name, "Upstream");
    EXPECT_EQ(flow.slug, "beta");
  }
  EXPECT_EQ(recorded[1].req_json, "{\n  \"cursor\": \"page-2\"\n}");
  // A failed request is logged as status 500 whatever its JSON-RPC code, here -32601, and its text
  // holds the message without the code.
  EXPECT_EQ(recorded[2].status, 500);
  EXPECT_EQ(recorded[2].res_json, payload_json_text(Json{{"error", error_of(prompts).message}}));
}

// The fixture's routes for "alpha" and "gone" say "connected" too, yet neither server is; what
// counts is the connection in the MCP manager, not the route's text.
TEST_F(ProxyHandlerListing, DisconnectedServersAreLeftOutOrAnswerNotConnected) {
  connect_upstream();
  auto aggregate = open_client(std::nullopt);
  auto gone = open_client(kGoneId);

  auto tools = call(aggregate, "tools/list");
  ASSERT_TRUE(tools);
  // "alpha" would come first in route order, so a "beta" name at the front shows that it added
  // nothing.
  EXPECT_EQ(names_of(*tools, "tools").front(), "beta__echo");

  // Each method gets params that fit it. On this endpoint completion/complete needs the server,
  // unlike on the aggregate, which answers it with an empty list.
  for (const std::string method : {"tools/list", "logging/setLevel", "completion/complete"}) {
    Json params = method == "logging/setLevel" ? Json{{"level", "info"}}
                  : method == "completion/complete"
                      ? Json{{"ref", {{"type", "ref/prompt"}, {"name", "p"}}}, {"argument", {{"name", "a"}, {"value", ""}}}}
                      : Json(nullptr);
    // The message names the server's id, not its route name "Gone".
    EXPECT_EQ(error_of(call(gone, method, params)), (JsonRpcError{-32603, "not connected: srv-gone", std::nullopt}))
        << method;
  }
  auto recorded = flows();
  ASSERT_EQ(recorded.size(), 4u);
  // Starts at 1 because flow 0 is the aggregate's tools/list, which succeeded.
  for (std::size_t i = 1; i < recorded.size(); ++i) {
    EXPECT_EQ(recorded[i].status, 500);
    EXPECT_EQ(recorded[i].server_name, "Gone");
    EXPECT_EQ(recorded[i].res_json, "{\n  \"error\": \"not connected: srv-gone\"\n}");
  }
}

}  // namespace
}  // namespace korvane::testing
