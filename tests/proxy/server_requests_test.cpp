/*
 * Checks how requests made by a server reach a client on the far side of the proxy, and what the
 * server gets when no client can take them. A test registers clients in a RecordingSink and sends
 * a request to the McpClientHandler, which reaches the sink through the McpManager. The handler
 * looks for a client with the needed capability, forwards the request over an in-memory pair to an
 * AnsweringClient, and reports a flow to the sink. The hooks must be set on the manager before any
 * client can be found. The last test takes the same road with a child process as the server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "jsonrpc/payload_text.hpp"
#include "mcp/raw_peer.hpp"
#include "proxy/downstream.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

// A downstream client: answers the proxy's requests through a function and counts them.
class AnsweringClient : public PeerHandler {
 public:
  using Answer = std::function<std::expected<Json, JsonRpcError>(const JsonRpcRequest&)>;
  explicit AnsweringClient(Answer answer) : answer_(std::move(answer)) {}
  asio::awaitable<std::expected<Json, JsonRpcError>> handle_request(const PeerHandle&, JsonRpcRequest request) override {
    ++requests;
    last_params = request.params;
    co_return answer_(request);
  }
  asio::awaitable<void> handle_notification(const PeerHandle&, JsonRpcNotification) override { co_return; }
  std::atomic<int> requests{0};
  // Overwritten by each request and not locked, so the tests read it only after the answer has
  // come back.
  Json last_params;

 private:
  Answer answer_;
};

// A DownstreamSink that keeps every flow and removal and offers the clients it was given, newest
// last; the notifications are not its concern here.
class RecordingSink : public DownstreamSink {
 public:
  struct Client {
    DownstreamClientRef ref;
    std::vector<DownstreamCapability> capabilities;
  };

  // New clients go to the back, so the position in the vector stands for age, which find_client
  // relies on.
  void add_client(DownstreamClientRef ref, std::vector<DownstreamCapability> capabilities) {
    std::lock_guard lock(mutex);
    clients.push_back({std::move(ref), std::move(capabilities)});
  }

  // Searches from the back, so the newest of several capable clients wins. The ref is returned by
  // value and does not point into the vector, which may change once the lock is released.
  std::optional<DownstreamClientRef> find_client(DownstreamCapability capability) override {
    std::lock_guard lock(mutex);
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
      for (auto c : it->capabilities) {
        if (c == capability) return it->ref;
      }
    }
    return std::nullopt;
  }
  // The id is noted even if no client has it, so removed shows the calls themselves, in order.
  void remove_client(std::uint64_t client_id) override {
    std::lock_guard lock(mutex);
    removed.push_back(client_id);
    std::erase_if(clients, [&](const Client& c) { return c.ref.client_id == client_id; });
  }
  void record_outgoing_flow(OutgoingFlow flow) override {
    std::lock_guard lock(mutex);
    flows.push_back(std::move(flow));
  }
  void list_changed(ListChangedKind) override {}
  void progress(Json) override {}
  void logging_message(Json) override {}
  void resource_updated(Json) override {}

  // Guards the three vectors below. The sink's methods lock it themselves and it is not recursive,
  // so a test that holds it to read the vectors must not send a request or add a client meanwhile.
  std::mutex mutex;
  std::vector<Client> clients;
  std::vector<std::uint64_t> removed;
  std::vector<OutgoingFlow> flows;
};

// Chooses the answer by method; anything other than sampling and roots/list gets an accepted
// elicitation.
std::expected<Json, JsonRpcError> good_answers(const JsonRpcRequest& request) {
  if (request.method == "sampling/createMessage") {
    return Json{{"role", "assistant"}, {"content", {{"type", "text"}, {"text", "hi"}}}, {"model", "m"}};
  }
  if (request.method == "roots/list") return Json{{"roots", {{{"uri", "file:///work"}}}}};
  return Json{{"action", "accept"}, {"content", {{"name", "Ada"}}}};
}

class ServerRequestsTest : public ::testing::Test {
 protected:
  // A client connected to "the proxy": the handle in its ref is the proxy's side of the pair.
  std::shared_ptr<AnsweringClient> add_client(const std::string& name, std::uint64_t id,
                                               std::vector<DownstreamCapability> capabilities,
                                               AnsweringClient::Answer answer = good_answers, bool dead = false,
                                               Json declared = Json::object()) {
    // Each end of the pair gets its own service. The proxy's end has no handler, since it only
    // sends requests here; the client's end answers through the AnsweringClient.
    auto [proxy_end, client_end] = memory_pair(runtime.executor());
    auto client = std::make_shared<AnsweringClient>(std::move(answer));
    auto proxy_side = std::make_shared<PeerService>(runtime.executor(), proxy_end, nullptr);
    auto client_side = std::make_shared<PeerService>(runtime.executor(), client_end, client);
    // Waiting for the close before the client is registered means that a request through this
    // handle meets a closed peer whatever the timing.
    if (dead) {
      proxy_side->cancel();
      run_on(runtime, proxy_side->wait_closed());
    }
    // What the client declared travels in the ref, apart from the capability list that the sink
    // searches.
    sink->add_client(DownstreamClientRef{name, proxy_side->peer(), id, std::move(declared), nullptr},
                     std::move(capabilities));
    // The fixture holds both services until the test ends, long after the local pointers here are
    // gone.
    services.push_back(proxy_side);
    services.push_back(client_side);
    return client;
  }

  // Plays the server's part: calls the handler directly with an empty peer handle and a fixed id,
  // and waits for the answer.
  std::expected<Json, JsonRpcError> ask(std::string method, Json params = Json()) {
    return run_on(runtime, handler->handle_request(PeerHandle{}, JsonRpcRequest{Json("s-1"), std::move(method),
                                                                                 std::move(params)}));
  }

  // Declared first and so destroyed last: the services below were built on its executor.
  Runtime runtime;
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<McpClientHandler> handler = std::make_shared<McpClientHandler>("srv", manager);
  std::vector<std::shared_ptr<PeerService>> services;
};

// Has neither tools nor toolChoice. Tests that need one add it to a copy.
const Json kSamplingParams = {{"messages", {{{"role", "user"}, {"content", {{"type", "text"}, {"text", "q"}}}}}},
                              {"maxTokens", 5}};

// Sampling fails with method not found and the method name as the message, while roots and
// elicitation get valid answers: an empty list and a decline.
void expect_fallbacks(ServerRequestsTest* test_, const std::function<std::expected<Json, JsonRpcError>(std::string)>& ask) {
  (void)test_;
  auto sampling = ask("sampling/createMessage");
  ASSERT_FALSE(sampling);
  EXPECT_EQ(sampling.error(), (JsonRpcError{-32601, "sampling/createMessage", std::nullopt}));
  EXPECT_EQ(ask("roots/list"), Json({{"roots", Json::array()}}));
  EXPECT_EQ(ask("elicitation/create"), Json({{"action", "decline"}}));
}

TEST_F(ServerRequestsTest, WithoutACapableClientTheFallbacksAnswer) {
  auto ask_method = [&](std::string method) { return ask(std::move(method), kSamplingParams); };
  // No hooks at all and hooks without a client must look the same to the server.
  manager->set_client_hooks(nullptr);
  expect_fallbacks(this, ask_method);
  manager->set_client_hooks(sink);
  expect_fallbacks(this, ask_method);
  EXPECT_EQ(ask("ping"), Json::object());
  auto other = ask("custom/thing");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), (JsonRpcError{-32601, "custom/thing", std::nullopt}));
  std::lock_guard lock(sink->mutex);
  // Fallback answers are not flows, as no client was asked.
  EXPECT_TRUE(sink->flows.empty());
}

TEST_F(ServerRequestsTest, TheNewestCapableClientAnswersAndAFlowIsRecorded) {
  manager->set_client_hooks(sink);
  auto older = add_client("older", 1, {DownstreamCapability::Sampling});
  auto newer = add_client("newer", 2, {DownstreamCapability::Sampling});
  auto answer = ask("sampling/createMessage", kSamplingParams);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["model"], "m");
  EXPECT_EQ(newer->requests, 1);
  EXPECT_EQ(older->requests, 0);
  EXPECT_EQ(newer->last_params, kSamplingParams);
  // A client without roots does not get roots/list.
  EXPECT_EQ(ask("roots/list", Json{{"ignored", 1}}), Json({{"roots", Json::array()}}));
  std::lock_guard lock(sink->mutex);
  // Two requests were made, but the roots/list one ended in the fallback and left no flow.
  ASSERT_EQ(sink->flows.size(), 1u);
  const auto& flow = sink->flows[0];
  EXPECT_EQ(flow.server_id, "srv");
  EXPECT_EQ(flow.client, "newer");
  EXPECT_EQ(flow.method, "sampling/createMessage");
  EXPECT_EQ(flow.request_text, payload_json_text(kSamplingParams));
  EXPECT_EQ(flow.response_text, payload_json_text(*answer));
  EXPECT_EQ(flow.status, 200);
  EXPECT_LT(flow.ms, 5000u);
}

TEST_F(ServerRequestsTest, DeadClientsAreRemovedAndTheNextOneIsTried) {
  manager->set_client_hooks(sink);
  auto live = add_client("live", 1, {DownstreamCapability::Roots});
  // Registered last, so it is the first to be tried.
  add_client("dead", 2, {DownstreamCapability::Roots}, good_answers, true);
  auto answer = ask("roots/list", Json{{"whatever", true}});
  EXPECT_EQ(answer, Json({{"roots", {{{"uri", "file:///work"}}}}}));
  EXPECT_EQ(live->requests, 1);
  // The parameters are dropped for roots/list: the client sees null, and the flow shows an empty
  // object.
  EXPECT_EQ(live->last_params, Json());
  std::lock_guard lock(sink->mutex);
  EXPECT_EQ(sink->removed, std::vector<std::uint64_t>{2});
  // The attempt on the dead client leaves a removal but no flow.
  ASSERT_EQ(sink->flows.size(), 1u);
  EXPECT_EQ(sink->flows[0].client, "live");
  EXPECT_EQ(sink->flows[0].request_text, "{}");
}

TEST_F(ServerRequestsTest, EightDeadClientsEndInTheFallback) {
  manager->set_client_hooks(sink);
  auto ninth = add_client("ninth", 100, {DownstreamCapability::Elicitation});
  // These come after ninth, so the search meets id 8 first and works down to 1. The handler then
  // stops, and the server gets a decline although a live client is still registered.
  for (std::uint64_t id = 1; id <= 8; ++id) add_client("dead", id, {DownstreamCapability::Elicitation}, good_answers, true);
  EXPECT_EQ(ask("elicitation/create", Json{{"message", "m"}}), Json({{"action", "decline"}}));
  EXPECT_EQ(ninth->requests, 0);
  std::lock_guard lock(sink->mutex);
  // Each dead client has to be removed before the next search, or find_client would return the
  // same one again.
  EXPECT_EQ(sink->removed, (std::vector<std::uint64_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_TRUE(sink->flows.empty());
}

TEST_F(ServerRequestsTest, AClientsErrorPassesThroughAndIsRecorded) {
  manager->set_client_hooks(sink);
  add_client("refuser", 1, {DownstreamCapability::Sampling}, [](const JsonRpcRequest&) {
    return std::expected<Json, JsonRpcError>(std::unexpected(JsonRpcError{-32000, "user rejected", Json{{"why", "no"}}}));
  });
  auto answer = ask("sampling/createMessage", kSamplingParams);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), (JsonRpcError{-32000, "user rejected", Json{{"why", "no"}}}));
  std::lock_guard lock(sink->mutex);
  ASSERT_EQ(sink->flows.size(), 1u);
  // The server gets the client's code, message and data unchanged, while the flow keeps only a 500
  // and the message.
  EXPECT_EQ(sink->flows[0].status, 500);
  EXPECT_EQ(sink->flows[0].response_text, "{\n  \"error\": \"user rejected\"\n}");
}

TEST_F(ServerRequestsTest, ResultsOfAnotherKindAndUnsupportedSamplingToolsFail) {
  manager->set_client_hooks(sink);
  auto plain = add_client("plain", 1, {DownstreamCapability::Sampling, DownstreamCapability::Elicitation},
                          [](const JsonRpcRequest&) { return std::expected<Json, JsonRpcError>(Json{{"odd", 1}}); });
  auto wrong = ask("elicitation/create", Json{{"message", "m"}});
  ASSERT_FALSE(wrong);
  // An answer of the wrong shape is replaced by an internal error and not passed on to the server.
  EXPECT_EQ(wrong.error(), (JsonRpcError{-32603, "Unexpected response type", std::nullopt}));

  Json with_tools = kSamplingParams;
  with_tools["tools"] = Json::array({{{"name", "t"}, {"inputSchema", {{"type", "object"}}}}});
  auto refused = ask("sampling/createMessage", with_tools);
  ASSERT_FALSE(refused);
  // This client declared no sampling tools, so the request is refused as invalid parameters before
  // it is forwarded. The refusal is still recorded as the second flow.
  EXPECT_EQ(refused.error().code, -32602);
  EXPECT_EQ(plain->requests, 1);  // only the elicitation reached it
  std::lock_guard lock(sink->mutex);
  ASSERT_EQ(sink->flows.size(), 2u);
  EXPECT_EQ(sink->flows[0].status, 500);
  EXPECT_EQ(sink->flows[1].status, 500);
  EXPECT_LT(sink->flows[1].ms, 100u);
}

TEST_F(ServerRequestsTest, SamplingToolsGoToAClientThatDeclaredThem) {
  manager->set_client_hooks(sink);
  // The capability gets the client found; the declared tools member under sampling lets a request
  // with tool settings through.
  auto able = add_client("able", 1, {DownstreamCapability::Sampling}, good_answers, false,
                         Json{{"sampling", {{"tools", Json::object()}}}});
  Json with_tools = kSamplingParams;
  with_tools["toolChoice"] = {{"mode", "auto"}};
  EXPECT_TRUE(ask("sampling/createMessage", with_tools));
  EXPECT_EQ(able->requests, 1);
}

// The whole road: a real server asks, our connection forwards to the downstream client.
TEST_F(ServerRequestsTest, AScriptedServersRequestsAreForwarded) {
  // The fixture's handler serves this connection, so the script's requests take the same path as
  // those sent by ask.
  auto started = start_node_peer(runtime, {peer_script("scripted_server.mjs").string()}, handler);
  ASSERT_TRUE(started.service) << started.service.error();
  auto service = *started.service;
  auto call = [&](const std::string& tool) {
    // The tool's text content holds JSON: the answer the script got to its own request, or the
    // error with its code.
    auto result = run_on(runtime, service->peer().request("tools/call", Json{{"name", tool}, {"arguments", Json::object()}}));
    EXPECT_TRUE(result) << result.error().message();
    return Json::parse((*result)["content"][0]["text"].get<std::string>());
  };
  // Nobody downstream yet.
  EXPECT_EQ(call("ask_sampling")["code"], -32601);
  EXPECT_EQ(call("ask_roots"), Json({{"roots", Json::array()}}));
  EXPECT_EQ(call("ask_elicitation"), Json({{"action", "decline"}}));

  // The connection is already open here, so the handler has to look the hooks up for each request
  // and not once at the start.
  manager->set_client_hooks(sink);
  add_client("inspector", 1, {DownstreamCapability::Sampling, DownstreamCapability::Roots, DownstreamCapability::Elicitation});
  EXPECT_EQ(call("ask_sampling")["model"], "m");
  EXPECT_EQ(call("ask_roots")["roots"][0]["uri"], "file:///work");
  EXPECT_EQ(call("ask_elicitation")["content"]["name"], "Ada");
  {
    // The block releases the lock before the connection is shut down.
    std::lock_guard lock(sink->mutex);
    ASSERT_EQ(sink->flows.size(), 3u);
    EXPECT_EQ(sink->flows[0].method, "sampling/createMessage");
    EXPECT_EQ(sink->flows[1].method, "roots/list");
    EXPECT_EQ(sink->flows[2].method, "elicitation/create");
    EXPECT_NE(sink->flows[2].request_text.find("\"message\": \"Your name?\""), std::string::npos);
  }
  // The service is stopped first, and the next check then proves that the child process did not
  // outlive it.
  run_on(runtime, service->cancel_and_wait());
  EXPECT_TRUE(process_gone(started.pid));
}

}  // namespace
}  // namespace korvane
