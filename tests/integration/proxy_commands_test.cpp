// The proxy console's commands through the whole program: the status with real connections, the
// settings kept across restarts, and the flow log's commands.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "integration/records_support.hpp"

namespace korvane::integration {
namespace {

using ProxyCommandsThroughHarness = IntegrationTest;

// Drives the proxy's commands through a harness session, whose answers are either an ok value or
// an error text, and checks them against the state file, the emitted events and real TCP or MCP
// connections. A bearer proxy is set up in a fixed order: save the settings, start the listener,
// reveal the token, hand it to a client. Clients, flows and events arrive on their own time, so
// the tests poll or wait for them before comparing exact lists. Restarts show what was stored
// rather than remembered.
std::vector<std::string> endpoint_words(const Json& status, const char* member) {
  std::vector<std::string> words;
  for (const auto& endpoint : status["endpoints"]) words.push_back(endpoint[member].get<std::string>());
  return words;
}

TEST_F(ProxyCommandsThroughHarness, EndpointsFollowTheLiveConnections) {
  const std::string first = add_stdio_server("Everything", "node", {everything_server().string(), "stdio"});
  // The same name twice gives the slugs everything and everything-2 in the order of adding, so the
  // paths below tell the two servers apart.
  const std::string second = add_stdio_server("Everything", "node", {everything_server().string(), "stdio"});
  // This server is listed but not connected in the test, so nothing has to listen at its address.
  const std::string third = add_http_server("Remote", "http://127.0.0.1:1/mcp");
  auto& session = harness();

  Json status = ok_value(session.call("proxy_status"));
  EXPECT_EQ(endpoint_words(status, "status"),
            (std::vector<std::string>{"disconnected", "disconnected", "disconnected", "disconnected"}));
  EXPECT_EQ(endpoint_words(status, "path"),
            (std::vector<std::string>{"/mcp/", "/mcp/everything", "/mcp/everything-2", "/mcp/remote"}));

  // Connecting only the second server must move two entries: its own at index 2 and the aggregate
  // endpoint at index 0, which counts as connected as soon as one server behind it is.
  ASSERT_EQ(ok_value(session.call("server_connect", {{"id", second}})), nullptr);
  status = ok_value(session.call("proxy_status"));
  EXPECT_EQ(endpoint_words(status, "status"),
            (std::vector<std::string>{"connected", "disconnected", "connected", "disconnected"}));
  EXPECT_EQ(status["endpoints"][2]["serverId"], second);
  EXPECT_EQ(status["endpoints"][2]["transportLabel"], "stdio");
  EXPECT_EQ(status["endpoints"][3]["serverId"], third);
  EXPECT_EQ(status["endpoints"][3]["transportLabel"], "http");
  // The endpoints follow the connections to the servers, not the listener: it was not started, and
  // still two of them read connected.
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["clients"], Json::array());

  ASSERT_EQ(ok_value(session.call("server_disconnect", {{"id", second}})), nullptr);
  status = ok_value(session.call("proxy_status"));
  // With its one connected server gone, the aggregate endpoint falls back as well.
  EXPECT_EQ(endpoint_words(status, "status")[0], "disconnected");
  EXPECT_EQ(status["endpoints"][1]["serverId"], first);
}

TEST_F(ProxyCommandsThroughHarness, SettingsAreSavedAcrossARestartAndAFailedSaveKeepsTheOldOnes) {
  auto& session = harness();
  const Json config = {{"hostMode", "any"}, {"customHost", ""}, {"port", 9321}, {"auth", "none"}};
  const Json status = ok_value(session.call("proxy_set_config", {{"config", config}}));
  EXPECT_EQ(status["config"], config);
  // The mode "any" gives this address by itself, which is why customHost may stay empty.
  EXPECT_EQ(status["host"], "0.0.0.0");
  EXPECT_EQ(status["port"], 9321);
  EXPECT_EQ(state_file(session)["proxy"], config);

  // Port 0 lies just below the allowed range and is refused for its value while saving still
  // works. The later port 1000 is valid, so there only the write can fail.
  EXPECT_EQ(err_text(session.call("proxy_set_config", {{"config", {{"port", 0}}}})),
            "port must be between 1 and 65535");
  break_saves_of(session, "app_state.json");
  EXPECT_EQ(err_text(session.call("proxy_set_config", {{"config", {{"port", 1000}}}})), kFailedWrite);
  mend_saves_of(session, "app_state.json");
  // Neither the refused port 0 nor the unsaved port 1000 may linger in memory: the answer still
  // holds 9321.
  EXPECT_EQ(ok_value(session.call("proxy_status"))["config"], config);

  // Memory does not outlive the restart, so the settings shown next must have come from the stored
  // state.
  restart_harness();
  const Json shown = ok_value(harness().call("proxy_status"));
  EXPECT_EQ(shown["config"], config);
  EXPECT_EQ(shown["port"], 9321);
}

TEST_F(ProxyCommandsThroughHarness, ARevealedTokenIsShownMaskedAndTheFlowLogStartsEmpty) {
  auto& session = harness();
  // This has to come before the reveal, because the first reveal makes the token and ends the null
  // state.
  EXPECT_EQ(ok_value(session.call("proxy_status"))["tokenMasked"], nullptr);
  const std::string token = ok_value(session.call("proxy_token_reveal")).get<std::string>();
  // A token has 31 characters, the 7 of its prefix and 24 digits, so substr(27) leaves the last
  // four. A token ending in 12ab is shown as the prefix, an ellipsis and 12ab.
  EXPECT_EQ(ok_value(session.call("proxy_status"))["tokenMasked"], "mcp_kv_\u2026" + token.substr(27));

  EXPECT_EQ(ok_value(session.call("proxy_flows")), Json::array());
  // An id that is not in the log answers null and not an error.
  EXPECT_EQ(ok_value(session.call("proxy_flow_detail", {{"id", 1}})), nullptr);
  EXPECT_EQ(ok_value(session.call("proxy_clear_flows")), nullptr);
  EXPECT_EQ(ok_value(session.call("proxy_flows")), Json::array());
}

// Makes one blocking connect, so the io_context need not run. The overload with an error_code
// turns a refused connection into false instead of an exception, and the socket closes when the
// function returns.
bool accepts_connections(int port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)}, error);
  return !error;
}

// Builds the whole event, since the tests compare with ==: an extra or missing member of the
// payload fails them just as a wrong value does.
Json status_event(int port, bool running) {
  return {{"event", "proxy-status"}, {"payload", {{"running", running}, {"host", "127.0.0.1"}, {"port", port}}}};
}

TEST_F(ProxyCommandsThroughHarness, TheListenerStartsAndStopsAndTheNextLaunchKnowsWhetherItRan) {
  auto& session = harness();
  const int port = free_port();
  const Json config = {{"hostMode", "loopback"}, {"customHost", ""}, {"port", port}, {"auth", "bearer"}};
  // Saving the settings alone must not open the listener.
  ASSERT_EQ(ok_value(session.call("proxy_set_config", {{"config", config}}))["running"], false);

  const Json started = ok_value(session.call("proxy_start"));
  EXPECT_EQ(started["running"], true);
  EXPECT_EQ(started["port"], port);
  ASSERT_TRUE(started["tokenMasked"].is_string()) << "the first bearer start makes the token";
  EXPECT_TRUE(accepts_connections(port));
  // Events travel through the forwarding task, so they may follow the answer.
  EXPECT_EQ(session.wait_event([&](const Json& e) { return e == status_event(port, true); }), status_event(port, true));
  // The wait has already seen this event, so the list checks that nothing else came with it, such
  // as a second start event.
  EXPECT_EQ(session.events_named("proxy-status"), std::vector<Json>{status_event(port, true)});
  EXPECT_EQ(err_text(session.call("proxy_start")), "proxy is already running");
  // The record is written while the proxy runs, so it does not depend on an orderly proxy_stop.
  EXPECT_EQ(state_file(session)["auto_restore"]["autoStartProxy"], true);

  // The listener ends with the program; the record asks the next launch to start it again.
  restart_harness();
  EXPECT_FALSE(accepts_connections(port));
  // The harness reports the record but does not act on it, so the listener is still down and the
  // explicit start below can succeed.
  EXPECT_EQ(ok_value(harness().call("proxy_status"))["running"], false);
  EXPECT_EQ(ok_value(harness().call("auto_restore_get"))["autoStartProxy"], true);
  const Json again = ok_value(harness().call("proxy_start"));
  EXPECT_EQ(again["tokenMasked"], started["tokenMasked"]) << "the stored token is kept";

  const Json stopped = ok_value(harness().call("proxy_stop"));
  EXPECT_EQ(stopped["running"], false);
  EXPECT_FALSE(accepts_connections(port));
  EXPECT_EQ(harness().wait_event([&](const Json& e) { return e == status_event(port, false); }),
            status_event(port, false));
  // The list belongs to the session since the restart: one start and one stop in that order,
  // without the start event of the first launch.
  EXPECT_EQ(harness().events_named("proxy-status"),
            (std::vector<Json>{status_event(port, true), status_event(port, false)}));
  // An explicit stop clears the record, unlike the restart above, which ended the listener and
  // left it true.
  EXPECT_EQ(ok_value(harness().call("auto_restore_get"))["autoStartProxy"], false);
  EXPECT_EQ(state_file(harness())["auto_restore"]["autoStartProxy"], false);
}

// The proxy started on a free port with the bearer check; its port (0 when it did not start) and
// its token.
struct BearerProxy {
  int port = 0;
  std::string token;
};
// Reveals the token last, when the bearer start has already made it. A failed start is reported as
// port 0, because a fatal assertion needs a function that returns void; the callers therefore
// assert that the port is not 0.
BearerProxy start_bearer_proxy(HarnessSession& session) {
  const int port = free_port();
  const Json config = {{"hostMode", "loopback"}, {"customHost", ""}, {"port", port}, {"auth", "bearer"}};
  ok_value(session.call("proxy_set_config", {{"config", config}}));
  if (ok_value(session.call("proxy_start"))["running"] != true) return {};
  return {port, ok_value(session.call("proxy_token_reveal")).get<std::string>()};
}

// A real MCP client of the proxy that keeps its session open while the test lives.
korvane::testing::NodeProcess proxy_client(int port, const std::string& token, const std::string& name) {
  korvane::testing::NodeProcessOptions options{.ready = korvane::testing::NodeProcessOptions::Ready::Started};
  // The aggregate endpoint names a tool by its server's slug, two underscores and the tool's own
  // name, so the call needs a connected server named Everything.
  options.env = {{"PROXY_URL", "http://127.0.0.1:" + std::to_string(port) + "/mcp"},
                 {"PROXY_TOKEN", token},
                 {"CLIENT_NAME", name},
                 {"TOOL_NAME", "everything__echo"},
                 {"KORVANE_SOURCE_DIR", source_dir().string()}};
  return korvane::testing::NodeProcess({peer_script("proxy_client.mjs").string()}, options);
}

TEST_F(ProxyCommandsThroughHarness, AClientOfTheProxyIsListedAndItsCallIsRecordedInFull) {
  const std::string id = add_stdio_server("Everything", "node", {everything_server().string(), "stdio"});
  auto& session = harness();
  ASSERT_EQ(ok_value(session.call("server_connect", {{"id", id}})), nullptr);
  const auto [port, token] = start_bearer_proxy(session);
  ASSERT_NE(port, 0);

  // The variable must live to the end of the test, since the client's session has to be open while
  // the client list is read.
  auto client = proxy_client(port, token, "korvane-proxy-client");
  // The client connects from its own process, so the status is polled until the list is no longer
  // empty.
  const Json status =
      ok_value(poll_answer(session, "proxy_status", [](const Json& a) { return !a["ok"]["clients"].empty(); }));
  EXPECT_EQ(status["clients"], Json::array({"korvane-proxy-client"}));
  EXPECT_EQ(status["endpoints"][0]["status"], "connected");

  // The recorded method carries the tool's name after the MCP method, as in "tools/call
  // everything__echo", so only the beginning is compared.
  auto is_call = [](const Json& flow) { return flow["method"].get<std::string>().starts_with("tools/call"); };
  const Json flows = ok_value(poll_answer(session, "proxy_flows", [&](const Json& a) {
    return std::ranges::any_of(a["ok"], is_call);
  }));
  const auto call = std::ranges::find_if(flows, is_call);
  // The iterator is dereferenced from here on, so a missing call has to end the test.
  ASSERT_NE(call, flows.end()) << flows;
  EXPECT_EQ((*call)["serverId"], id);
  EXPECT_EQ((*call)["status"], 200);
  EXPECT_EQ((*call)["direction"], "in");

  const Json detail = ok_value(session.call("proxy_flow_detail", {{"id", (*call)["id"]}}));
  Json summary = detail;
  summary.erase("reqJson");
  summary.erase("resJson");
  EXPECT_EQ(summary, *call) << "the detail is the summary and the two texts";
  // The echo tool sends its message back, so the same words must stand in both the request and the
  // response.
  EXPECT_NE(detail["reqJson"].get<std::string>().find("through the proxy"), std::string::npos) << detail;
  EXPECT_NE(detail["resJson"].get<std::string>().find("through the proxy"), std::string::npos) << detail;
  // The event carries the listed form of the flow, without the two texts.
  EXPECT_EQ(session.wait_event([&](const Json& e) {
    return e["event"] == "proxy-flow" && e["payload"]["id"] == (*call)["id"];
  })["payload"], *call);

  EXPECT_EQ(ok_value(session.call("proxy_clear_flows")), nullptr);
  EXPECT_EQ(ok_value(session.call("proxy_flows")), Json::array());
  // Clearing drops the details along with the list. The iterator is still valid here, as it points
  // into the local copy of the answer and not into the log.
  EXPECT_EQ(ok_value(session.call("proxy_flow_detail", {{"id", (*call)["id"]}})), nullptr);
  EXPECT_EQ(ok_value(session.call("proxy_stop"))["running"], false);
}

// The proxy's own address added as a server, with its token: the connect is refused as a loop
// well inside its time limit, instead of calling itself without end and flooding the flow log;
// the real server and an outside client go on through the proxy.
TEST_F(ProxyCommandsThroughHarness, TheProxysOwnAddressAsAServerIsRefusedAsALoop) {
  NodeServer everything({everything_server().string(), "streamableHttp"});
  ASSERT_TRUE(everything.running());
  const std::string real = add_http_server("Everything", everything.url());
  auto& session = harness();
  ASSERT_EQ(ok_value(session.call("server_connect", {{"id", real}})), nullptr);
  const auto [port, token] = start_bearer_proxy(session);
  ASSERT_NE(port, 0);

  // The right token takes the request past the bearer check, so the refusal cannot be a mere 401.
  const std::string itself = add_http_server("Itself", "http://127.0.0.1:" + std::to_string(port) + "/mcp", "bearer",
                                             {{"bearerToken", token}});
  const std::string error = err_text(session.call("server_connect", {{"id", itself}}, std::chrono::seconds(10)));
  // 508 is HTTP's status for a detected loop.
  EXPECT_NE(error.find("HTTP status 508"), std::string::npos) << error;
  EXPECT_NE(error.find("this program's own proxy"), std::string::npos) << error;
  EXPECT_EQ(ok_value(session.call("proxy_flows")), Json::array()) << "the refused loop records no flow";

  // This call goes straight to the server and not through the proxy; the exact list of flows below
  // shows that it adds none.
  const Json echo = ok_value(session.call(
      "tool_call", {{"id", real}, {"tool", "echo"}, {"argsJson", R"({"message": "direct"})"}, {"runToken", "r"}}));
  EXPECT_EQ(echo["content"][0]["text"], "Echo: direct");

  auto client = proxy_client(port, token, "outside-client");
  auto is_call = [](const Json& flow) { return flow["method"].get<std::string>().starts_with("tools/call"); };
  const Json flows = ok_value(poll_answer(session, "proxy_flows", [&](const Json& a) {
    return std::ranges::any_of(a["ok"], is_call);
  }));
  std::vector<std::string> methods;
  for (const auto& flow : flows) methods.push_back(flow["method"].get<std::string>());
  // The flows stand in the order they came, so the list precedes the call. An exact comparison
  // also rules out entries for the client's handshake.
  EXPECT_EQ(methods, (std::vector<std::string>{"tools/list", "tools/call everything__echo"}))
      << "only the outside client's own requests, of " << flows.size() << " flows";
  // The call is credited to the server that answered it, although the client asked the aggregate
  // endpoint.
  EXPECT_EQ(flows.back()["serverId"], real);
  EXPECT_EQ(flows.back()["status"], 200);
}

}  // namespace
}  // namespace korvane::integration
