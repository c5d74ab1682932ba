/*
 * Checks how a request from an upstream server reaches a proxy client and how the exchange is
 * logged as a flow. The request enters through the client handler, goes by way of the manager's
 * sink to the newest registered client with the needed capability, and the answer returns the same
 * way. The exchange is stored in the proxy state and announced on the event channel. Clients must
 * be registered before the server asks, since the choice is made when the request arrives.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog/tokens.hpp"
#include "downstream_test_support.hpp"
#include "mcp_client/client_handler.hpp"
#include "mcp_client/manager.hpp"
#include "jsonrpc/payload_text.hpp"
#include "mcp/raw_peer.hpp"
#include "proxy/downstream_registry.hpp"
#include "proxy/downstream_sink.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/flow_payload.hpp"
#include "proxy/outgoing_flow.hpp"
#include "proxy/proxy_state.hpp"

namespace korvane {
namespace {

using namespace korvane::testing;

const Json kSamplingParams = {{"messages", {{{"role", "user"}, {"content", {{"type", "text"}, {"text", "q"}}}}}},
                              {"maxTokens", 5}};
const ProxyRoute kFilesRoute{"srv", "Files", "files", "stdio", "connected"};

// The connection side of server "srv" with the proxy's sink installed, as setup wires them.
class ProxyDownstreamBridge : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so flow ids and client ids start again at 1 and
  // no flow carries over from an earlier test.
  void SetUp() override {
    manager->set_client_hooks(std::make_shared<ProxyDownstreamSink>(state));
    auto [sender, receiver] = make_unbounded_channel<ProxyEvent>(runtime.executor());
    set_proxy_event_sender(*state, std::move(sender));
    events = std::move(receiver);
  }

  std::expected<Json, JsonRpcError> server_asks(std::string method, Json params = Json()) {
    // Calls the handler as if the request had come off a connection, with an empty peer handle.
    // run_on returns the finished result, so a test can read the flow log right afterwards.
    return test::run_on(runtime, handler->handle_request(PeerHandle{}, JsonRpcRequest{Json("s-1"), std::move(method),
                                                                                      std::move(params)}));
  }

  std::vector<ProxyFlow> flow_events() {
    std::vector<ProxyFlow> out;
    // try_recv does not wait: it yields what is already queued and then ends the loop. Events of
    // other kinds are taken out and dropped, and a second call returns only flows announced since
    // the first.
    while (auto event = events.try_recv()) {
      if (auto* flow = std::get_if<ProxyFlowEvent>(&*event)) out.push_back(flow->flow);
    }
    return out;
  }

  // Declared first so that it is destroyed last: the state and the event receiver below are built
  // on its executor.
  Runtime runtime;
  std::shared_ptr<ProxyState> state = std::make_shared<ProxyState>(runtime.executor());
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
  std::shared_ptr<McpClientHandler> handler = std::make_shared<McpClientHandler>("srv", manager);
  ChannelReceiver<ProxyEvent> events;
};

TEST_F(ProxyDownstreamBridge, ASamplingRequestReachesTheNewestCapableClientAndIsAnOutFlow) {
  set_proxy_routes(*state, {kFilesRoute});
  auto older = register_session(*state, runtime, "older", Json{{"sampling", Json::object()}});
  auto newer = register_session(*state, runtime, "newer", Json{{"sampling", Json::object()}});
  // Both clients can sample, so registration order decides. Both would give the same default
  // answer, and the recorded requests are what show that the newer one was asked.
  auto answer = server_asks("sampling/createMessage", kSamplingParams);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["model"], "m");
  ASSERT_EQ(newer.client->requests().size(), 1u);
  EXPECT_EQ(newer.client->requests()[0].params, kSamplingParams);
  EXPECT_TRUE(older.client->requests().empty());

  auto flows = list_flows(*state);
  ASSERT_EQ(flows.size(), 1u);
  const ProxyFlow& flow = flows[0];
  EXPECT_EQ(flow.id, 1u);
  EXPECT_EQ(flow.direction, "out");
  EXPECT_EQ(flow.server_id, std::optional<std::string>("srv"));
  EXPECT_EQ(flow.server_name, "Files");
  EXPECT_EQ(flow.slug, "files");
  EXPECT_EQ(flow.client, "newer");
  EXPECT_EQ(flow.method, "sampling/createMessage");
  EXPECT_EQ(flow.status, 200);
  EXPECT_EQ(flow.timing, (std::array<std::uint64_t, 3>{0, flow.ms, 0}));
  EXPECT_GT(flow.ts_ms, 0u);
  auto detail = find_flow(*state, 1);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->req_json, payload_json_text(kSamplingParams));
  EXPECT_EQ(detail->res_json, payload_json_text(*answer));
  EXPECT_EQ(flow.tokens, count_tokens(detail->req_json) + count_tokens(detail->res_json));
  EXPECT_EQ(flow_events(), flows);  // announced to the window as well
}

TEST_F(ProxyDownstreamBridge, AClientWhoseSendFailsIsRemovedAndTheNextOneAnswers) {
  // Registration order is live, broken, ended, and lookup goes from the newest back. Ended has
  // already left the registry, broken is tried and fails its one send, and live then answers.
  auto live = register_session(*state, runtime, "live", Json{{"roots", Json::object()}},
                               [](const JsonRpcRequest&) -> std::expected<Json, JsonRpcError> {
                                 return Json{{"roots", {{{"uri", "file:///work"}}}}};
                               });
  auto broken = open_broken_session(runtime);
  register_downstream_client(*state, broken.proxy_side->peer(), "broken", Json{{"roots", Json::object()}});
  auto ended = register_session(*state, runtime, "ended", Json{{"roots", Json::object()}});
  ended.end(runtime);

  auto answer = server_asks("roots/list");
  EXPECT_EQ(answer, Json({{"roots", {{{"uri", "file:///work"}}}}}));
  EXPECT_EQ(broken.broken->sends, 1);
  EXPECT_EQ(list_downstream_clients(*state), std::vector<std::string>{"live"});
  auto flows = list_flows(*state);
  ASSERT_EQ(flows.size(), 1u);  // the failed attempt left no flow
  EXPECT_EQ(flows[0].client, "live");
  EXPECT_EQ(flows[0].method, "roots/list");
  // A server without a route is recorded under its id.
  EXPECT_EQ(flows[0].server_name, "srv");
  EXPECT_EQ(flows[0].slug, "");
  // The request came without params, and the log keeps an empty object for it rather than null.
  EXPECT_EQ(find_flow(*state, flows[0].id)->req_json, "{}");
}

TEST_F(ProxyDownstreamBridge, AClientsRefusalIsPassedBackAndRecorded) {
  set_proxy_routes(*state, {kFilesRoute});
  auto refuser = register_session(*state, runtime, "refuser", Json{{"elicitation", Json::object()}},
                                  [](const JsonRpcRequest&) -> std::expected<Json, JsonRpcError> {
                                    return std::unexpected(JsonRpcError{-32000, "user rejected", std::nullopt});
                                  });
  auto answer = server_asks("elicitation/create", Json{{"message", "Your name?"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, -32000);
  auto flows = list_flows(*state);
  ASSERT_EQ(flows.size(), 1u);
  // The client's error is logged with status 500. Its code -32000 goes back to the server, while
  // the stored response keeps just the message.
  EXPECT_EQ(flows[0].status, 500);
  EXPECT_EQ(flows[0].method, "elicitation/create");
  EXPECT_EQ(find_flow(*state, flows[0].id)->res_json, "{\n  \"error\": \"user rejected\"\n}");
}

TEST_F(ProxyDownstreamBridge, WithoutACapableClientTheServerIsAnsweredAndNothingIsRecorded) {
  auto plain = register_session(*state, runtime, "plain", Json{{"roots", Json::object()}});
  // The client declares only roots, so neither request is sent to it. Sampling then ends in an
  // error, while elicitation gets a normal result with the action decline.
  EXPECT_FALSE(server_asks("sampling/createMessage", kSamplingParams));
  EXPECT_EQ(server_asks("elicitation/create", Json{{"message", "m"}}), Json({{"action", "decline"}}));
  EXPECT_TRUE(plain.client->requests().empty());
  EXPECT_TRUE(list_flows(*state).empty());
}

TEST_F(ProxyDownstreamBridge, OutgoingFlowRecords) {
  set_proxy_routes(*state, {kFilesRoute});
  const std::string long_request(70'000, 'a');
  struct Case {
    std::string name;
    OutgoingFlow flow;
    std::string server_name, slug;
  } cases[] = {
      {"routed", {"srv", "inspector", "roots/list", "{}", "{\n  \"roots\": []\n}", 1234, 200}, "Files", "files"},
      {"no route", {"gone-id", "inspector", "elicitation/create", "{}", "{}", 7, 504}, "gone-id", ""},
      {"long request", {"srv", "c", "sampling/createMessage", long_request, "{}", 0, 200}, "Files", "files"},
  };
  for (auto& c : cases) {
    const OutgoingFlow sent = c.flow;
    record_outgoing_flow(*state, c.flow);
    auto flows = list_flows(*state);
    ASSERT_FALSE(flows.empty()) << c.name;
    auto detail = find_flow(*state, flows.back().id);
    ASSERT_TRUE(detail) << c.name;
    EXPECT_EQ(detail->server_id, std::optional<std::string>(sent.server_id)) << c.name;
    EXPECT_EQ(detail->server_name, c.server_name) << c.name;
    EXPECT_EQ(detail->slug, c.slug) << c.name;
    EXPECT_EQ(detail->client, sent.client) << c.name;
    EXPECT_EQ(detail->method, sent.method) << c.name;
    EXPECT_EQ(detail->status, sent.status) << c.name;
    EXPECT_EQ(detail->ms, sent.ms) << c.name;
    EXPECT_EQ(detail->timing, (std::array<std::uint64_t, 3>{0, sent.ms, 0})) << c.name;
    EXPECT_EQ(detail->direction, "out") << c.name;
    // Text cut from the request still counts toward the tokens at one per four characters, rounded
    // down: 10 characters cut would add 2. The two short requests lose nothing, so their extra is
    // 0.
    auto capped = cap_flow_payload(sent.request_text);
    EXPECT_EQ(detail->req_json, capped.text) << c.name;
    EXPECT_EQ(detail->res_json, sent.response_text) << c.name;
    EXPECT_EQ(detail->tokens, count_tokens(capped.text) + count_tokens(sent.response_text) + capped.cut_chars / 4)
        << c.name;
  }
  // Ids start at 1 in a fresh state, so the long request, third in the table, is flow 3.
  EXPECT_EQ(find_flow(*state, 3)->req_json.size(), kFlowPayloadLimit);
}

// The whole road: a real server asks for sampling, the proxy's client answers it.
TEST_F(ProxyDownstreamBridge, AScriptedServersSamplingRequestReachesAProxyClient) {
  set_proxy_routes(*state, {kFilesRoute});
  auto started = test::start_node_peer(runtime, {test::peer_script("scripted_server.mjs").string()}, handler);
  ASSERT_TRUE(started.service) << started.service.error();
  auto service = *started.service;
  // Runs a tool and parses the JSON text in its first content item. A failed call yields null, so
  // the comparison at the call site fails too. ASSERT_TRUE cannot be used here, because it returns
  // without a value.
  auto call = [&](const std::string& tool) {
    auto result =
        test::run_on(runtime, service->peer().request("tools/call", Json{{"name", tool}, {"arguments", Json::object()}}));
    EXPECT_TRUE(result) << result.error().message();
    return result ? Json::parse((*result)["content"][0]["text"].get<std::string>()) : Json();
  };
  auto inspector = register_session(*state, runtime, "inspector", Json{{"sampling", Json::object()}});

  // The server sends its sampling request while this tool call is still open, and the tool result
  // carries the client's answer back, so the model m shows that both directions worked.
  EXPECT_EQ(call("ask_sampling")["model"], "m");
  ASSERT_EQ(inspector.client->requests().size(), 1u);
  const Json asked = inspector.client->requests()[0].params;
  EXPECT_EQ(asked["messages"][0]["content"]["text"], "hello");
  EXPECT_EQ(asked["maxTokens"], 16);
  auto flows = list_flows(*state);
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].direction, "out");
  EXPECT_EQ(flows[0].client, "inspector");
  EXPECT_EQ(flows[0].server_name, "Files");
  EXPECT_EQ(flows[0].status, 200);
  EXPECT_EQ(find_flow(*state, flows[0].id)->req_json, payload_json_text(asked));

  // The server's notifications reach the proxy's client as well, in the order it sent them.
  EXPECT_EQ(call("notify_all"), "notified");
  // Delivery is asynchronous, so the test waits for seven; the exact comparison below also fails
  // if an eighth had arrived by then.
  ASSERT_TRUE(eventually([&] { return inspector.client->notifications().size() >= 7; }));
  std::vector<std::string> methods;
  for (const auto& n : inspector.client->notifications()) methods.push_back(n.method);
  EXPECT_EQ(methods, (std::vector<std::string>{"notifications/tools/list_changed",
                                               "notifications/resources/list_changed",
                                               "notifications/prompts/list_changed", "notifications/message",
                                               "notifications/resources/updated", "notifications/progress",
                                               "notifications/progress"}));
  EXPECT_EQ(list_flows(*state).size(), 1u);
  // The service must be fully stopped before the process check, which would otherwise race with
  // its exit.
  test::run_on(runtime, service->cancel_and_wait());
  EXPECT_TRUE(test::process_gone(started.pid));
}

}  // namespace
}  // namespace korvane
