#pragma once
// The proxy's MCP handler between real peers: outside clients are our own JSON-RPC peers on the
// other end of an in-memory connection, and the upstream servers are the everything server and
// a scripted SDK server, both over stdio through the MCP manager.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downstream_test_support.hpp"
#include "mcp_client/manager.hpp"
#include "mcp_client/stdio_connect.hpp"
#include "proxy/downstream_sink.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/proxy_handler.hpp"
#include "proxy/proxy_state.hpp"

namespace korvane::testing {

inline const std::string kEverythingId = "srv-everything";
inline const std::string kUpstreamId = "srv-upstream";
inline const std::string kGoneId = "srv-gone";
// The table order decides the merge order: the everything server first.
inline const ProxyRoute kAlphaRoute{kEverythingId, "Everything", "alpha", "stdio", "connected"};
inline const ProxyRoute kBetaRoute{kUpstreamId, "Upstream", "beta", "stdio", "connected"};
inline const ProxyRoute kGoneRoute{kGoneId, "Gone", "gone", "stdio", "connected"};

inline std::filesystem::path upstream_script() { return test::source_dir() / "tests/proxy/peers/upstream_server.mjs"; }

// One outside client's session with the proxy.
struct ProxyClient {
  std::shared_ptr<ProxyHandler> handler;
  std::shared_ptr<PeerService> proxy_side;
  std::shared_ptr<PeerService> client_side;
  std::shared_ptr<RecordingClient> recorder;

  PeerHandle peer() const { return client_side->peer(); }
};

class ProxyHandlerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mcp->set_client_hooks(std::make_shared<ProxyDownstreamSink>(proxy));
    set_proxy_routes(*proxy, {kAlphaRoute, kBetaRoute, kGoneRoute});
  }
  void TearDown() override {
    for (const auto& id : {kEverythingId, kUpstreamId}) (void)test::run_on(runtime, mcp->close_connection(id));
  }

  void connect_everything() { connect(kEverythingId, {test::everything_server().string(), "stdio"}); }
  void connect_upstream(StdioConnectOptions options = {}) {
    connect(kUpstreamId, {upstream_script().string()}, std::move(options));
  }
  void connect_both() {
    connect_everything();
    connect_upstream();
  }

  void connect(const std::string& id, std::vector<std::string> args, StdioConnectOptions options = {}) {
    std::map<std::string, std::string> env = {{"KORVANE_SOURCE_DIR", test::source_dir().string()}};
    auto outcome =
        test::run_on(runtime, connect_stdio(mcp, id, "node", std::move(args), std::move(env), std::move(options)));
    ASSERT_TRUE(outcome) << outcome.error().to_string();
  }

  // A session on the aggregate endpoint (no server id) or a server's own; initialized unless told.
  ProxyClient open_client(std::optional<std::string> server_id, const std::string& name = "tester",
                          bool initialize = true) {
    auto [proxy_end, client_end] = test::memory_pair(runtime.executor());
    ProxyClient client;
    client.handler = std::make_shared<ProxyHandler>(std::move(server_id), proxy, mcp);
    client.recorder = std::make_shared<RecordingClient>(sampling_answer);
    client.proxy_side = std::make_shared<PeerService>(runtime.executor(), proxy_end, client.handler);
    client.client_side = std::make_shared<PeerService>(runtime.executor(), client_end, client.recorder);
    if (initialize) {
      auto answer = call(client, "initialize", initialize_params(name));
      EXPECT_TRUE(answer) << answer.error().message();
    }
    return client;
  }

  static Json initialize_params(const std::string& name) {
    return {{"protocolVersion", "2025-11-25"},
            {"capabilities", {{"sampling", Json::object()}}},
            {"clientInfo", {{"name", name}, {"version", "0.1"}}}};
  }

  RequestResult call(const ProxyClient& client, const std::string& method, Json params = nullptr) {
    return test::run_on(runtime, client.peer().request(method, std::move(params)));
  }

  // The JSON-RPC error of a failed call, or a marker error when it succeeded.
  JsonRpcError error_of(const RequestResult& outcome) {
    if (outcome) return JsonRpcError{0, "succeeded: " + outcome->dump(), std::nullopt};
    if (const auto* rpc = outcome.error().rpc_error()) return *rpc;
    return JsonRpcError{0, outcome.error().message(), std::nullopt};
  }

  std::vector<ProxyFlowDetail> flows() {
    std::vector<ProxyFlowDetail> details;
    for (const auto& flow : list_flows(*proxy)) details.push_back(*find_flow(*proxy, flow.id));
    return details;
  }

  // The names of a list result's items, in order.
  static std::vector<std::string> names_of(const Json& result, const std::string& member, const char* key = "name") {
    std::vector<std::string> names;
    for (const auto& item : result.at(member)) names.push_back(item.at(key).get<std::string>());
    return names;
  }

  Runtime runtime;
  std::shared_ptr<ProxyState> proxy = std::make_shared<ProxyState>(runtime.executor());
  std::shared_ptr<McpManager> mcp = std::make_shared<McpManager>();
};

}  // namespace korvane::testing
