// Large answers through the running proxy, on real sockets, to real SDK clients: the aggregate
// list of a server with thousands of tools, and a tool result of hundreds of kilobytes. Both are
// written out off the event loop on their way; the client must get every byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "proxy/flow_payload.hpp"
#include "proxy/proxy_lifecycle.hpp"
#include "proxy/route_table.hpp"
#include "proxy_handler_fixture.hpp"
#include "support/eventually.hpp"
#include "support/node_process.hpp"
#include "support/temp_folder.hpp"

namespace korvane::testing {
namespace {

// Enough tools (with their descriptions) to make the merged list several times the size from
// which an answer is written out off the event loop.
constexpr int kBulkTools = 3000;

// The scripted upstream server behind the proxy's own listener, its tools listed after its own
// four, and the SDK client script that asks.
class ProxyLargeAnswers : public ProxyHandlerFixture {
 protected:
  void SetUp() override {
    ProxyHandlerFixture::SetUp();
    connect(kUpstreamId, {upstream_script().string(), std::to_string(kBulkTools)});
    ProxyConfig config;
    config.auth = "none";
    config.port = 0;
    auto started = test::run_on(runtime, start_proxy(proxy, mcp, {config, {}}, {}, {}));
    ASSERT_TRUE(started) << started.error();
    // The start made the route table of the servers it was given (none).
    set_proxy_routes(*proxy, {kBetaRoute});
    port = get_proxy_address(*proxy).value_or(ProxyAddress{}).port;
  }
  void TearDown() override {
    test::run_on(runtime, stop_proxy(proxy));
    ProxyHandlerFixture::TearDown();
  }

  // Runs the SDK client in `mode` against the proxy's `path` and reads what it wrote; null when
  // nothing came in time.
  Json run_client(const std::string& mode, const std::string& path, std::map<std::string, std::string> extra = {}) {
    const auto result = dir / (mode + ".json");
    NodeProcessOptions options{.ready = NodeProcessOptions::Ready::Started};
    options.env = {{"PROXY_URL", "http://127.0.0.1:" + std::to_string(port) + path},
                   {"CLIENT_NAME", "large-" + mode},
                   {"MODE", mode},
                   {"RESULT_FILE", result.string()},
                   {"KORVANE_SOURCE_DIR", test::source_dir().string()}};
    options.env.merge(extra);
    NodeProcess client({(test::source_dir() / "tests/integration/peers/proxy_sdk_client.mjs").string()}, options);
    Json written;
    eventually(
        [&] {
          std::ifstream in(result);
          written = Json::parse(in, nullptr, false);
          return !written.is_discarded();
        },
        std::chrono::seconds(60));
    return written.is_discarded() ? Json() : written;
  }

  // The upstream's tools as the aggregate endpoint lists them: its own four, then the bulk ones.
  static Json expected_aggregate_tools() {
    Json tools = Json::array();
    auto add = [&](const std::string& name, const std::string& description) {
      tools.push_back({{"name", prefixed_name(kBetaRoute.slug, name)},
                       {"description", description},
                       {"inputSchema", {{"type", "object"}}}});
    };
    for (const char* own : {"echo", "a__b", "wait_for_cancel", "last_cancel"}) add(own, std::string("scripted ") + own);
    for (int i = 0; i < kBulkTools; ++i) {
      add("bulk_" + std::to_string(i), "Bulk tool " + std::to_string(i) + ": a scripted tool in a long list of them.");
    }
    return tools;
  }

  // The one flow of `method`: a success whose response text, capped, is the start of the
  // answer's pretty JSON.
  void expect_large_success_flow(const std::string& method, const Json& result) {
    settle_flows(*proxy);
    std::vector<ProxyFlowDetail> found;
    for (auto& flow : flows()) {
      if (flow.method == method) found.push_back(std::move(flow));
    }
    ASSERT_EQ(found.size(), 1u) << method;
    EXPECT_EQ(found[0].status, 200);
    const std::string& recorded = found[0].res_json;
    ASSERT_TRUE(recorded.ends_with(kFlowTruncatedMarker)) << recorded.substr(0, 200);
    const std::string shown = recorded.substr(0, recorded.size() - kFlowTruncatedMarker.size());
    EXPECT_GT(shown.size(), 60'000u);
    EXPECT_TRUE(result.dump(2).starts_with(shown)) << shown.substr(0, 200);
  }

  std::uint16_t port = 0;
  TempFolder dir;
};

TEST_F(ProxyLargeAnswers, TheAggregateListOfThousandsOfToolsReachesAnSdkClientWhole) {
  const Json seen = run_client("list", "/mcp");
  ASSERT_TRUE(seen.is_object() && seen.contains("tools")) << seen.dump().substr(0, 1000);
  const Json expected = expected_aggregate_tools();
  ASSERT_EQ(seen["tools"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(seen["tools"][i], expected[i]) << "tool " << i;
  }

  expect_large_success_flow("tools/list", Json{{"tools", expected}});
}

TEST_F(ProxyLargeAnswers, ALargeToolResultReachesAnSdkClientOfTheServersEndpointWhole) {
  constexpr std::size_t kBytes = 600 * 1024;
  const Json seen = run_client("call", "/mcp/" + kBetaRoute.slug,
                               {{"TOOL_NAME", "large_text"}, {"TOOL_ARGS", Json{{"bytes", kBytes}}.dump()}});
  ASSERT_TRUE(seen.is_object() && seen.contains("result")) << seen.dump().substr(0, 1000);
  const Json& content = seen["result"]["content"];
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(content[0]["type"], "text");
  EXPECT_TRUE(content[0]["text"] == test::numbered_text(kBytes)) << "the text came changed";
  expect_large_success_flow("tools/call large_text", Json{{"content", content}});
}

}  // namespace
}  // namespace korvane::testing
