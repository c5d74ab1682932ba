// The proxy under real SDK clients with the everything server behind it over streamable HTTP:
// bursts of concurrent calls on one session, two clients that use the same progress token,
// and a client that leaves without ending its session.
#include <fstream>
#include <thread>

#include "integration/records_support.hpp"
#include "support/eventually.hpp"

namespace korvane::integration {
namespace {

using korvane::testing::NodeProcess;
using korvane::testing::NodeProcessOptions;

// Builds the chain that the tests use: a Node client talks to the proxy inside the harness, which
// passes calls on to the everything server. Each link needs the one behind it, so the upstream
// starts first, is then added and connected, and the proxy starts last. A failed ASSERT in SetUp
// keeps the test body from running.
class ProxyUnderClients : public IntegrationTest {
 protected:
  void SetUp() override {
    IntegrationTest::SetUp();
    upstream_ = std::make_unique<NodeServer>(std::vector<std::string>{everything_server().string(), "streamableHttp"});
    server_id_ = add_http_server("Everything", upstream_->url());
    ASSERT_EQ(ok_value(harness().call("server_connect", {{"id", server_id_}})), nullptr);
    // Kept in a member because url() builds the clients' address from it.
    port_ = free_port();
    const Json config = {{"hostMode", "loopback"}, {"customHost", ""}, {"port", port_}, {"auth", "none"}};
    ok_value(harness().call("proxy_set_config", {{"config", config}}));
    ASSERT_EQ(ok_value(harness().call("proxy_start"))["running"], true);
  }

  // The default path ends in the name of the added server, in lower case.
  std::string url(const std::string& path = "/mcp/everything") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::filesystem::path result_file(const std::string& name) const { return data_home_ / (name + ".json"); }

  std::unique_ptr<NodeProcess> start_client(const std::string& mode, const std::string& name,
                                            std::map<std::string, std::string> extra = {}) {
    NodeProcessOptions options{.ready = NodeProcessOptions::Ready::Started};
    options.env = {{"PROXY_URL", url()},
                   {"CLIENT_NAME", name},
                   {"MODE", mode},
                   {"RESULT_FILE", result_file(name).string()},
                   {"KORVANE_SOURCE_DIR", source_dir().string()}};
    // merge leaves keys that are already present alone, so extra can add variables but cannot
    // replace those set above.
    options.env.merge(extra);
    return std::make_unique<NodeProcess>(std::vector<std::string>{peer_script("proxy_sdk_client.mjs").string()},
                                         options);
  }
  // What the client wrote to its result file; null when nothing came in time.
  Json result_of(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(30)) {
    Json written;
    // A file that is only half written does not parse, so it is read again until the JSON is
    // whole. After the limit the result is null, which then shows up in the caller's comparison.
    testing::eventually([&] {
      written = Json::parse(testing::read_file(result_file(name)), nullptr, false);
      return !written.is_discarded();
    }, limit);
    return written.is_discarded() ? Json() : written;
  }

  // Destroyed after TearDown has ended the harness, so the upstream is still there while the
  // harness shuts its connection down.
  std::unique_ptr<NodeServer> upstream_;
  std::string server_id_;
  int port_ = 0;
};

// Bursts of concurrent calls on one session: every answer reaches its POST stream, also with the
// whole suite loading the machine.
TEST_F(ProxyUnderClients, BurstsOfConcurrentCallsOnOneSessionLoseNothing) {
  // The second pass offers JSON alone in its Accept header, and the same result is expected.
  for (const std::string accept : {"application/json, text/event-stream", "application/json"}) {
    NodeProcessOptions options{.ready = NodeProcessOptions::Ready::Started};
    options.env = {{"PROXY_URL", url()},      {"TOOL_NAME", "echo"}, {"BURSTS", "10"}, {"BURST", "300"},
                   {"ACCEPT", accept},        {"WAIT_MS", "20000"},
                   {"RESULT_FILE", result_file("burst").string()}};
    // Both passes use the same file. If the first result were left in place, result_of would
    // return it at once and the second pass would prove nothing.
    std::filesystem::remove(result_file("burst"));
    NodeProcess burst({peer_script("proxy_burst.mjs").string()}, options);
    const Json seen = result_of("burst", std::chrono::seconds(240));
    // 10 bursts of 300 calls make the 3000 answers expected.
    EXPECT_EQ(seen, (Json{{"answered", 3000}, {"lost", 0}, {"failed", Json::array()}})) << accept;
  }
}

TEST_F(ProxyUnderClients, ProgressGoesOnlyToTheCallThatAskedForItAndBeforeItsAnswer) {
  // Two fresh SDK clients both use progress token 1; their calls differ in their steps.
  auto three = start_client("progress", "three-steps",
                            {{"TOOL_NAME", "trigger-long-running-operation"}, {"TOOL_ARGS", R"({"duration":1,"steps":3})"}});
  // Started before the first client's result is read, so that the two calls can overlap while they
  // share a token.
  auto five = start_client("progress", "five-steps",
                           {{"TOOL_NAME", "trigger-long-running-operation"}, {"TOOL_ARGS", R"({"duration":1,"steps":5})"}});
  // Each pair is the step reached and the total. Progress sent to the wrong client would show
  // here, as a pair ending in 5 among those ending in 3 or as a missing step.
  EXPECT_EQ(result_of("three-steps"), (Json{{"progress", {{1, 3}, {2, 3}, {3, 3}}}, {"late", 0}}));
  EXPECT_EQ(result_of("five-steps"), (Json{{"progress", {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}}, {"late", 0}}));
}

// Has two clients ready to answer sampling, removes the later one without a goodbye, and expects
// the request to reach the one that is left.
TEST_F(ProxyUnderClients, ASamplingRequestPassesOverAClientThatLeftWithoutEndingItsSession) {
  auto sampler = start_client("sampler", "live-sampler");
  // Waiting for each client's ready file fixes the order: the live client is there before the
  // other arrives, and that one is ready before it is cut off.
  ASSERT_EQ(result_of("live-sampler"), (Json{{"ready", true}}));
  {
    // The inner scope ends this client's process at its closing brace, while sampler stays alive
    // to the end of the test.
    auto leaver = start_client("leave", "left-sampler");
    ASSERT_EQ(result_of("left-sampler"), (Json{{"ready", true}}));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its streams are cut by then

  const auto started = std::chrono::steady_clock::now();
  // The tool's answer depends on a client answering the sampling request, so this call returns
  // only after the whole round trip or at its limit.
  const Json called = harness().call("tool_call", {{"id", server_id_},
                                                   {"tool", "trigger-sampling-request"},
                                                   {"argsJson", R"({"prompt":"who answers?"})"},
                                                   {"runToken", "sampling-run"}},
                                     std::chrono::seconds(30));
  const auto waited = std::chrono::steady_clock::now() - started;
  const std::string text = ok_value(called)["content"][0]["text"].get<std::string>();
  EXPECT_NE(text.find("answered by live-sampler"), std::string::npos) << text;
  // The bound is below the call's own 30 seconds, so an answer that came late, after a long wait
  // on the departed client, fails as well.
  EXPECT_LT(waited, std::chrono::seconds(20)) << "the request was not parked on the client that left";

  const Json flows = ok_value(harness().call("proxy_flows"));
  // Fatal because back() on an empty array is undefined. The last entry is taken to be the
  // sampling request, which goes out from the proxy to the client.
  ASSERT_FALSE(flows.empty());
  EXPECT_EQ(flows.back()["direction"], "out");
  EXPECT_EQ(flows.back()["client"], "live-sampler");
  EXPECT_EQ(flows.back()["status"], 200);
}

}  // namespace
}  // namespace korvane::integration
