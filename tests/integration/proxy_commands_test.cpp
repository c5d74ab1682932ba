// The proxy console's commands through the whole program: the status with real connections, the
// settings kept across restarts, and the flow log's commands.
#include "integration/records_support.hpp"

namespace korvane::integration {
namespace {

using ProxyCommandsThroughHarness = IntegrationTest;

std::vector<std::string> endpoint_words(const Json& status, const char* member) {
  std::vector<std::string> words;
  for (const auto& endpoint : status["endpoints"]) words.push_back(endpoint[member].get<std::string>());
  return words;
}

TEST_F(ProxyCommandsThroughHarness, EndpointsFollowTheLiveConnections) {
  const std::string first = add_stdio_server("Everything", "node", {everything_server().string(), "stdio"});
  const std::string second = add_stdio_server("Everything", "node", {everything_server().string(), "stdio"});
  const std::string third = add_http_server("Remote", "http://127.0.0.1:1/mcp");
  auto& session = harness();

  Json status = ok_value(session.call("proxy_status"));
  EXPECT_EQ(endpoint_words(status, "status"),
            (std::vector<std::string>{"disconnected", "disconnected", "disconnected", "disconnected"}));
  EXPECT_EQ(endpoint_words(status, "path"),
            (std::vector<std::string>{"/mcp/", "/mcp/everything", "/mcp/everything-2", "/mcp/remote"}));

  ASSERT_EQ(ok_value(session.call("server_connect", {{"id", second}})), nullptr);
  status = ok_value(session.call("proxy_status"));
  EXPECT_EQ(endpoint_words(status, "status"),
            (std::vector<std::string>{"connected", "disconnected", "connected", "disconnected"}));
  EXPECT_EQ(status["endpoints"][2]["serverId"], second);
  EXPECT_EQ(status["endpoints"][2]["transportLabel"], "stdio");
  EXPECT_EQ(status["endpoints"][3]["serverId"], third);
  EXPECT_EQ(status["endpoints"][3]["transportLabel"], "http");
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["clients"], Json::array());

  ASSERT_EQ(ok_value(session.call("server_disconnect", {{"id", second}})), nullptr);
  status = ok_value(session.call("proxy_status"));
  EXPECT_EQ(endpoint_words(status, "status")[0], "disconnected");
  EXPECT_EQ(status["endpoints"][1]["serverId"], first);
}

TEST_F(ProxyCommandsThroughHarness, SettingsAreSavedAcrossARestartAndAFailedSaveKeepsTheOldOnes) {
  auto& session = harness();
  const Json config = {{"hostMode", "any"}, {"customHost", ""}, {"port", 9321}, {"auth", "none"}};
  const Json status = ok_value(session.call("proxy_set_config", {{"config", config}}));
  EXPECT_EQ(status["config"], config);
  EXPECT_EQ(status["host"], "0.0.0.0");
  EXPECT_EQ(status["port"], 9321);
  EXPECT_EQ(state_file(session)["proxy"], config);

  EXPECT_EQ(err_text(session.call("proxy_set_config", {{"config", {{"port", 0}}}})),
            "port must be between 1 and 65535");
  break_saves_of(session, "app_state.json");
  EXPECT_EQ(err_text(session.call("proxy_set_config", {{"config", {{"port", 1000}}}})), kFailedWrite);
  mend_saves_of(session, "app_state.json");
  EXPECT_EQ(ok_value(session.call("proxy_status"))["config"], config);

  restart_harness();
  const Json shown = ok_value(harness().call("proxy_status"));
  EXPECT_EQ(shown["config"], config);
  EXPECT_EQ(shown["port"], 9321);
}

TEST_F(ProxyCommandsThroughHarness, ARevealedTokenIsShownMaskedAndTheFlowLogStartsEmpty) {
  auto& session = harness();
  EXPECT_EQ(ok_value(session.call("proxy_status"))["tokenMasked"], nullptr);
  const std::string token = ok_value(session.call("proxy_token_reveal")).get<std::string>();
  EXPECT_EQ(ok_value(session.call("proxy_status"))["tokenMasked"], "mcp_kv_\u2026" + token.substr(27));

  EXPECT_EQ(ok_value(session.call("proxy_flows")), Json::array());
  EXPECT_EQ(ok_value(session.call("proxy_flow_detail", {{"id", 1}})), nullptr);
  EXPECT_EQ(ok_value(session.call("proxy_clear_flows")), nullptr);
  EXPECT_EQ(ok_value(session.call("proxy_flows")), Json::array());
}

}  // namespace
}  // namespace korvane::integration
