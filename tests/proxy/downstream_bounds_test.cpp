// What the proxy holds for its clients, on real sockets with real SDK clients and a scripted stdio
// server behind it: the notifications it passes on to clients that have left, and the
// server-to-client requests it forwards to a client that never answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "mcp_server/byte_budget.hpp"
#include "mcp_client/manager.hpp"
#include "mcp/raw_peer.hpp"
#include "proxy/downstream_sink.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/proxy_lifecycle.hpp"
#include "proxy/proxy_state.hpp"
#include "support/eventually.hpp"
#include "support/node_process.hpp"
#include "support/temp_folder.hpp"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;

// The proxy on a runtime of its own, with the stdio server and the connection side on another,
// so that the test can hold the proxy's loop busy while the server sends.
class ProxyDownstreamBounds : public ::testing::Test {
 protected:
  void TearDown() override {
    clients.clear();
    if (server) test::run_on(upstream_runtime, server->cancel_and_wait());
    test::run_on(proxy_runtime, stop_proxy(proxy));
  }

  void start(StreamableHttpServerConfig services, DownstreamForwarding forwarding = {}) {
    mcp->set_client_hooks(std::make_shared<ProxyDownstreamSink>(proxy, forwarding));
    ProxyConfig config;
    config.auth = "none";
    config.port = 0;
    ProxyListenerOptions options;
    options.services = std::move(services);
    auto started = test::run_on(proxy_runtime, start_proxy(proxy, mcp, {config, {}}, {}, std::move(options)));
    ASSERT_TRUE(started) << started.error();
    port = get_proxy_address(*proxy).value_or(ProxyAddress{}).port;
    auto connected = test::start_node_peer(upstream_runtime,
                                           {(test::source_dir() / "tests/proxy/peers/downstream_server.mjs").string()},
                                           test::handler_for(mcp));
    ASSERT_TRUE(connected.service) << connected.service.error();
    server = *connected.service;
  }

  // An SDK client of the aggregate endpoint, running `script` with `env`; what it writes goes to
  // a file named after it.
  void start_client(const std::string& script, const std::string& name, std::map<std::string, std::string> env) {
    NodeProcessOptions options{.ready = NodeProcessOptions::Ready::Started};
    options.env = {{"PROXY_URL", "http://127.0.0.1:" + std::to_string(port) + "/mcp"},
                   {"CLIENT_NAME", name},
                   {"RESULT_FILE", result_file(name).string()},
                   {"KORVANE_SOURCE_DIR", test::source_dir().string()}};
    options.env.merge(env);
    clients.push_back(std::make_unique<NodeProcess>(
        std::vector<std::string>{(test::source_dir() / "tests/proxy/peers" / script).string()}, options));
  }
  std::filesystem::path result_file(const std::string& name) const { return dir / (name + ".json"); }
  // What the client wrote last; an empty object before it wrote anything.
  Json written_by(const std::string& name) const {
    std::ifstream in(result_file(name));
    Json written = Json::parse(in, nullptr, false);
    return written.is_object() ? written : Json::object();
  }
  bool wrote(const std::string& name, const std::string& key, const Json& value,
             std::chrono::milliseconds limit = 30s) {
    return eventually([&] { return written_by(name).value(key, Json()) == value; }, limit);
  }

  // Whether the registered client of that name holds a stream on which the proxy reaches it.
  bool reachable(const std::string& name) {
    return call_on(proxy_runtime, [&] {
      return proxy->clients->with([&](const std::vector<DownstreamClient>& registered) {
        return std::ranges::any_of(registered, [&](const DownstreamClient& client) {
          return client.name == name && client.peer.is_reachable();
        });
      });
    });
  }

  // The text the server's tool answered with; empty when it failed.
  std::string call_server(const std::string& tool, Json arguments) {
    auto answer =
        test::run_on(upstream_runtime,
                     server->peer().request("tools/call", Json{{"name", tool}, {"arguments", std::move(arguments)}},
                                            RequestOptions{.timeout = std::chrono::seconds(20)}));
    if (!answer) {
      ADD_FAILURE() << tool << ": " << answer.error().message();
      return {};
    }
    return (*answer)["content"][0].value("text", "");
  }

  Runtime proxy_runtime;
  Runtime upstream_runtime;
  std::shared_ptr<ProxyState> proxy = std::make_shared<ProxyState>(proxy_runtime.executor());
  std::shared_ptr<McpManager> mcp = std::make_shared<McpManager>();
  std::shared_ptr<McpClientService> server;
  std::vector<std::unique_ptr<NodeProcess>> clients;
  TempFolder dir;
  int port = 0;
};

// Clients that left without a DELETE are ended as each notification reaches their sessions, not
// once the proxy's loop comes round to write it: while the loop is held busy, the server's flood
// takes the sessions past their bounds at once, what waits for the client that reads is counted
// in the start's budget while it waits, and that client still gets every notification.
TEST_F(ProxyDownstreamBounds, ClientsThatLeftAreEndedAsTheFloodReachesThemWhileAReaderGetsIt) {
  constexpr int kLeft = 6;
  constexpr int kNotifications = 100;
  constexpr int kBytes = 10'000;
  auto budget = std::make_shared<ByteBudget>(32 * 1024 * 1024);
  StreamableHttpServerConfig services;
  services.session_limits.max_waiting_bytes = 64 * 1024;  // a few notifications
  services.session_limits.shared = budget;
  start(services);

  const auto leave_file = dir / "leave";
  for (int i = 0; i < kLeft; ++i) {
    start_client("leaving_client.mjs", "left-" + std::to_string(i),
                 {{"LEAVE", "vanish"}, {"LEAVE_FILE", leave_file.string()}});
  }
  start_client("downstream_client.mjs", "reader", {{"MODE", "read"}});
  for (int i = 0; i < kLeft; ++i) ASSERT_TRUE(wrote("left-" + std::to_string(i), "connected", true));
  ASSERT_TRUE(wrote("reader", "ready", true));
  ASSERT_TRUE(eventually([&] { return reachable("reader"); }, 10s));
  std::ofstream(leave_file) << "now";
  // Their streams are gone with them: what comes for them waits in their sessions.
  ASSERT_TRUE(eventually(
      [&] {
        for (int i = 0; i < kLeft; ++i) {
          if (reachable("left-" + std::to_string(i))) return false;
        }
        return true;
      },
      10s));
  ASSERT_EQ(list_downstream_clients(*proxy).size(), static_cast<std::size_t>(kLeft + 1));

  // The proxy's only thread is held until the flood has been answered.
  std::promise<void> held;
  std::promise<void> release;
  boost::asio::post(proxy_runtime.executor(), [&held, done = release.get_future()] {
    held.set_value();
    done.wait();
  });
  held.get_future().wait();
  const std::string flooded = call_server("flood", {{"count", kNotifications}, {"bytes", kBytes}});
  const std::vector<std::string> listed = list_downstream_clients(*proxy);
  const std::size_t counted = budget->used();
  release.set_value();

  EXPECT_EQ(flooded, "flooded " + std::to_string(kNotifications));
  EXPECT_EQ(listed, std::vector<std::string>{"reader"});
  EXPECT_GE(counted, static_cast<std::size_t>(kNotifications) * kBytes);
  Json every = Json::array();
  for (int i = 1; i <= kNotifications; ++i) every.push_back(i);
  EXPECT_TRUE(wrote("reader", "progress", every)) << written_by("reader").value("progress", Json()).size();
  EXPECT_TRUE(eventually([&] { return budget->used() == 0; })) << budget->used() << " bytes still held";
}

// A client that declared sampling and elicitation and answers nothing: it is sent no more than
// its bound at a time, the server's further requests are refused at once, and each request it
// was sent ends with a time-out that it is told of. Each outcome is an outgoing flow.
TEST_F(ProxyDownstreamBounds, AClientThatNeverAnswersIsSentItsBoundAndTheRestAreRefused) {
  constexpr std::size_t kBound = 3;
  constexpr int kAsked = 5;
  start({}, DownstreamForwarding{.max_unanswered = kBound, .answer_timeout = 300ms});
  start_client("downstream_client.mjs", "silent", {{"MODE", "silent"}});
  ASSERT_TRUE(wrote("silent", "ready", true));
  ASSERT_TRUE(eventually([&] { return reachable("silent"); }, 10s));

  const std::string timed_out = "upstream timeout: request timeout after 300ms";
  const std::string refused = "the client has 3 requests it has not answered";
  Json asked = Json::array();
  Json cancelled = Json::array();
  std::size_t flows_before = 0;
  // The second method's round also shows that the first round's places were given back.
  for (const std::string method : {"sampling/createMessage", "elicitation/create"}) {
    SCOPED_TRACE(method);
    const Json outcomes =
        Json::parse(call_server("ask_client", {{"method", method}, {"count", kAsked}}), nullptr, false);
    ASSERT_TRUE(outcomes.is_array()) << outcomes.dump();
    std::map<std::string, int> by_message;
    for (const Json& outcome : outcomes) {
      const Json error = outcome.value("error", Json::object());
      EXPECT_EQ(error.value("code", 0), -32603) << outcome.dump();
      by_message[error.value("message", "")]++;
    }
    EXPECT_EQ(by_message, (std::map<std::string, int>{{"MCP error -32603: " + timed_out, int(kBound)},
                                                      {"MCP error -32603: " + refused, kAsked - int(kBound)}}));
    for (std::size_t i = 0; i < kBound; ++i) {
      asked.push_back(method);
      cancelled.push_back("request timeout after 300ms");
    }
    EXPECT_TRUE(wrote("silent", "asked", asked)) << written_by("silent").dump();
    EXPECT_TRUE(wrote("silent", "cancelled", cancelled)) << written_by("silent").dump();

    const std::vector<ProxyFlow> flows = list_flows(*proxy);
    ASSERT_EQ(flows.size(), flows_before + kAsked);
    std::map<std::pair<std::uint16_t, std::string>, int> recorded;
    for (std::size_t i = flows_before; i < flows.size(); ++i) {
      EXPECT_EQ(flows[i].direction, "out");
      EXPECT_EQ(flows[i].client, "silent");
      EXPECT_EQ(flows[i].method, method);
      recorded[{flows[i].status, find_flow(*proxy, flows[i].id)->res_json}]++;
    }
    const auto error_text = [](const std::string& message) { return "{\n  \"error\": \"" + message + "\"\n}"; };
    EXPECT_EQ(recorded,
              (std::map<std::pair<std::uint16_t, std::string>, int>{
                  {{504, error_text(timed_out)}, int(kBound)}, {{429, error_text(refused)}, kAsked - int(kBound)}}));
    flows_before = flows.size();
  }
}

}  // namespace
}  // namespace korvane::testing
