/*
 * Checks what the proxy commands answer while no listener runs. The first tests call the pure
 * functions that build the endpoint list and validate settings; the rest go through the fixture by
 * command name and compare replies, memory and files. A test usually preloads the record in
 * memory, sends one command and then looks at what changed. The fixtures also write straight into
 * the shared state, for the stored token, the client registry and the flow log, so that the
 * commands have something to show without network traffic.
 */
#include "commands/proxy_commands.hpp"

#include "commands/commands_fixture.hpp"
#include "commands/proxy_endpoints.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/token_mask.hpp"

namespace korvane {
namespace {

using testing::kFailedSave;

ServerConfig stdio_server(std::string id, std::string name) {
  return ServerConfig{std::move(id), std::move(name), StdioTransport{"node", {}, {}}};
}
// Neither the url nor the auth kind appears in an endpoint: an OAuth server is still listed with
// the plain label "http".
ServerConfig http_server(std::string id, std::string name, AuthKind auth = AuthKind::None) {
  HttpTransport transport;
  transport.url = "http://127.0.0.1:1/mcp";
  transport.auth = auth;
  return ServerConfig{std::move(id), std::move(name), transport};
}

// The aggregate row comes first in the list and has a null serverId. It is compared as text, so
// the order of its members counts too.
constexpr const char* kAggregateDisconnected =
    R"({"serverId":null,"name":"All servers","slug":"","path":"/mcp/","status":"disconnected","transportLabel":null})";

// OrderedJson keeps the members in the order the writer put them, which lets the tests compare
// whole strings instead of parsed values.
std::string endpoints_json(const std::vector<ProxyEndpoint>& endpoints) {
  OrderedJson list = OrderedJson::array();
  for (const auto& endpoint : endpoints) list.push_back(write_proxy_endpoint(endpoint));
  return write_compact(list);
}

TEST(ProxyCommandsEndpoints, WithoutServersOnlyTheAggregateIsListed) {
  const std::vector<std::string> stray{"__test__1"};
  EXPECT_EQ(endpoints_json(build_proxy_endpoints({}, {})), std::string("[") + kAggregateDisconnected + "]");
  EXPECT_EQ(endpoints_json(build_proxy_endpoints({}, stray)), std::string("[") + kAggregateDisconnected + "]")
      << "a live connection of no configured server does not count";
}

TEST(ProxyCommandsEndpoints, OneConnectedServerOfThreeConnectsTheAggregate) {
  const std::vector<ServerConfig> servers{stdio_server("a", "Files"), http_server("b", "Remote", AuthKind::OAuth),
                                          http_server("c", "Other")};
  // The first id belongs to no server and the second matches "b". That one match is enough to turn
  // the aggregate to connected, while "a" and "c" stay disconnected.
  const std::vector<std::string> connected{"__test__x", "b"};
  EXPECT_EQ(endpoints_json(build_proxy_endpoints(servers, connected)),
            R"([{"serverId":null,"name":"All servers","slug":"","path":"/mcp/","status":"connected","transportLabel":null},)"
            R"({"serverId":"a","name":"Files","slug":"files","path":"/mcp/files","status":"disconnected","transportLabel":"stdio"},)"
            R"({"serverId":"b","name":"Remote","slug":"remote","path":"/mcp/remote","status":"connected","transportLabel":"http"},)"
            R"({"serverId":"c","name":"Other","slug":"other","path":"/mcp/other","status":"disconnected","transportLabel":"http"}])");
  const std::vector<std::string> other_case{"B"};
  EXPECT_EQ(build_proxy_endpoints(servers, other_case)[0].status, "disconnected") << "ids compare byte for byte";
}

TEST(ProxyCommandsEndpoints, RepeatedNamesGetNumberedSlugsAndTheirOwnPaths) {
  // The first three names all reduce to "my-server": case is folded, the space becomes a dash and
  // the trailing "!" is dropped. They are numbered in list order, with the first left bare and the
  // next ones given -2 and -3. Letters outside ASCII are lowered and kept.
  const std::vector<ServerConfig> servers{stdio_server("1", "My Server"), stdio_server("2", "my server"),
                                          http_server("3", "MY-SERVER!"), http_server("4", "Ünïcode Ж")};
  const auto endpoints = build_proxy_endpoints(servers, {});
  ASSERT_EQ(endpoints.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"my-server", "/mcp/my-server"}, {"my-server-2", "/mcp/my-server-2"}, {"my-server-3", "/mcp/my-server-3"},
      {"ünïcode-ж", "/mcp/ünïcode-ж"}};
  // Index 0 is the aggregate, so four servers give five endpoints and expected[i] belongs to
  // endpoints[i + 1].
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(endpoints[i + 1].slug, expected[i].first);
    EXPECT_EQ(endpoints[i + 1].path, expected[i].second) << "the path is not encoded";
  }
}

// The port is checked before the host mode: the first row has both wrong and reports the port.
// Words must match in case, so "Bearer" is refused, and an empty word is unknown like any other,
// leaving nothing after the space in the message. The custom host is not checked at all, even in
// custom mode, as the last rows show.
TEST(ProxyCommandsValidation, TheFirstFailureWinsAndWordsAreExact) {
  const struct {
    ProxyConfig config;
    std::string error;  // empty: valid
  } cases[] = {
      {{"LOOPBACK", "", 0, "basic"}, "port must be between 1 and 65535"},
      {{"LOOPBACK", "", 8787, "basic"}, "unknown host mode LOOPBACK"},
      {{"", "", 1, "none"}, "unknown host mode "},
      {{"any", "", 65535, "Bearer"}, "unknown auth mode Bearer"},
      {{"custom", "", 1, ""}, "unknown auth mode "},
      {{"loopback", "", 8787, "bearer"}, ""},
      {{"any", "ignored", 1, "none"}, ""},
      {{"custom", "", 9000, "none"}, ""},
      {{"custom", "not even a host name", 9000, "bearer"}, ""},
  };
  for (const auto& c : cases) {
    const auto outcome = validate_proxy_config(c.config);
    // A valid outcome is mapped to the empty string, so one comparison covers both kinds of row.
    // The settings are printed on a mismatch to tell which row failed.
    EXPECT_EQ(outcome ? "" : outcome.error(), c.error) << write_compact(write_proxy_config(c.config));
  }
}

// Adds direct access to the two things a status reads besides the saved settings and servers: the
// proxy's entry in the secret store and the list of connected clients.
class ProxyCommandsStatus : public testing::CommandsFixture {
 protected:
  Json status() { return answer("proxy_status", "{}"); }
  // The proxy's token is kept like a server's secrets, under the reserved id kProxySecretsId. A
  // failed ASSERT leaves this helper but not the calling test, which goes on with the failure
  // recorded.
  void store_token(const std::string& token) {
    ASSERT_TRUE(put_server_secrets(*state->secrets.lock(), kProxySecretsId, SecretBundle{token, {}, {}, std::nullopt}));
  }
  void add_client(std::string name) {
    state->proxy->clients->with([&](std::vector<DownstreamClient>& clients) {
      DownstreamClient client;
      client.name = std::move(name);
      // Counting from the current size gives 1, 2, 3 as long as clients are only added, as they
      // are here.
      client.id = clients.size() + 1;
      clients.push_back(std::move(client));
    });
  }
};

TEST_F(ProxyCommandsStatus, AFreshInstallationShowsTheDefaultSettingsAndNoToken) {
  EXPECT_EQ(invoke("proxy_status", "{}"),
            std::string(R"(ok:{"running":false,"host":"127.0.0.1","port":8787,)"
                        R"("config":{"hostMode":"loopback","customHost":"","port":8787,"auth":"bearer"},"endpoints":[)") +
                kAggregateDisconnected + R"(],"tokenMasked":null,"clients":[]})");
  EXPECT_FALSE(std::filesystem::exists(state_file)) << "the status changes nothing";
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets.enc"));
}

TEST_F(ProxyCommandsStatus, AStoppedProxyShowsTheSavedBindHostAndPort) {
  // Where a start listened before stays stored, but only a running proxy shows it.
  set_proxy_address(*state->proxy, ProxyAddress{"10.1.2.3", 4444});
  const struct {
    const char* mode;
    const char* custom;
    const char* host;
  } cases[] = {
      {"loopback", "ignored.example", "127.0.0.1"},
      {"any", "ignored.example", "0.0.0.0"},
      {"custom", "", "0.0.0.0"},
      {"custom", "my-box.local", "my-box.local"},
  };
  for (const auto& c : cases) {
    preload([&](AppData& d) { d.proxy = ProxyConfig{c.mode, c.custom, 9123, "none"}; });
    const Json shown = status();
    EXPECT_EQ(shown["host"], c.host) << c.mode;
    EXPECT_EQ(shown["port"], 9123);
    EXPECT_EQ(shown["running"], false);
    // Writing the settings to text and parsing them again gives a Json like the shown one, so
    // values are compared and member order is not.
    EXPECT_EQ(shown["config"], Json::parse(write_compact(write_proxy_config(ProxyConfig{c.mode, c.custom, 9123, "none"}))));
  }
}

TEST_F(ProxyCommandsStatus, AStoredTokenIsShownMaskedWhateverTheAuthSetting) {
  preload([](AppData& d) { d.proxy.auth = "none"; });
  store_token("mcp_kv_0123456789abcdef01234567");
  // Of the 31 stored characters the reply keeps the fixed prefix and the last four, 4567, with an
  // ellipsis (U+2026) in place of the rest.
  EXPECT_EQ(status()["tokenMasked"], "mcp_kv_\u20264567");

  // An entry that holds no token shows none.
  ASSERT_TRUE(put_server_secrets(*state->secrets.lock(), kProxySecretsId,
                                 SecretBundle{std::nullopt, {{"H", "v"}}, {}, std::nullopt}));
  EXPECT_EQ(status()["tokenMasked"], nullptr);
}

TEST_F(ProxyCommandsStatus, AnUnreadableSecretStoreOnlyLeavesTheTokenOut) {
  store_token("mcp_kv_0123456789abcdef01234567");
  // The file is replaced while the state is alive. The token then missing from the reply shows
  // that the status reads the file again and does not answer from an earlier read.
  testing::write_file(dir / "secrets.enc", "not a sealed store");
  ::testing::internal::CaptureStderr();
  const std::string reply = invoke("proxy_status", "{}");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply.starts_with("ok:")) << reply;
  // Dropping the three characters of "ok:" leaves the JSON.
  EXPECT_EQ(Json::parse(reply.substr(3))["tokenMasked"], nullptr);
}

TEST_F(ProxyCommandsStatus, EndpointsFollowTheServersAndClientsTheRegistry) {
  // Two servers share a name although their transports differ, so the second one's path gets the
  // -2 suffix.
  preload([](AppData& d) { d.servers = {stdio_server("s1", "Alpha"), http_server("s2", "Alpha")}; });
  add_client("claude-code");
  add_client("inspector");
  add_client("claude-code");
  const Json shown = status();
  ASSERT_EQ(shown["endpoints"].size(), 3u);
  EXPECT_EQ(shown["endpoints"][0]["status"], "disconnected") << "no connection is live";
  EXPECT_EQ(shown["endpoints"][1]["path"], "/mcp/alpha");
  EXPECT_EQ(shown["endpoints"][2]["path"], "/mcp/alpha-2");
  // Clients keep the order of the registry, and two of the same name are both listed, since
  // nothing merges them.
  EXPECT_EQ(shown["clients"], Json::parse(R"(["claude-code","inspector","claude-code"])"));
}

// Adds no members; it gives these tests their own suite name while they reuse the status helpers.
class ProxyCommandsSetConfig : public ProxyCommandsStatus {};

TEST_F(ProxyCommandsSetConfig, ValidSettingsAreSavedAndShown) {
  preload([](AppData& d) { d.auto_restore.auto_start_proxy = true; });
  const Json shown = answer("proxy_set_config", R"({"config":{"hostMode":"custom","customHost":"","port":9911,"auth":"none"}})");
  EXPECT_EQ(shown["running"], false);
  // The reply already shows the new settings: custom mode with an empty host resolves to 0.0.0.0.
  EXPECT_EQ(shown["host"], "0.0.0.0");
  EXPECT_EQ(shown["port"], 9911);
  EXPECT_EQ(shown["config"], Json::parse(R"({"hostMode":"custom","customHost":"","port":9911,"auth":"none"})"));
  const ProxyConfig saved{"custom", "", 9911, "none"};
  EXPECT_EQ(data_in_memory().proxy, saved);
  EXPECT_EQ(data_on_disk().proxy, saved);
  EXPECT_TRUE(data_on_disk().auto_restore.auto_start_proxy) << "the auto-restore record is not touched";
}

TEST_F(ProxyCommandsSetConfig, MissingMembersTakeTheDefaultsNotTheStoredValues) {
  // All four stored values differ from the defaults, so anything merged from the old record would
  // show in the reply. Sending just the port turns "any" back into "loopback" and "none" back into
  // "bearer".
  preload([](AppData& d) { d.proxy = ProxyConfig{"any", "h", 1234, "none"}; });
  EXPECT_EQ(answer("proxy_set_config", R"({"config":{"port":5555}})")["config"],
            Json::parse(R"({"hostMode":"loopback","customHost":"","port":5555,"auth":"bearer"})"));
}

TEST_F(ProxyCommandsSetConfig, RefusedSettingsChangeNothing) {
  const ProxyConfig before{"any", "", 7000, "none"};
  // Preloading changes memory and writes no file, so a state file found at the end could only come
  // from one of the refused calls.
  preload([&](AppData& d) { d.proxy = before; });
  // Refusal happens at two stages. 65536 and -1 do not fit a u16 and fail while the arguments are
  // read, with the long message naming the command. 0 does fit, gets through to validation and
  // fails there with the short one.
  const struct {
    const char* args;
    std::string reply;
  } cases[] = {
      {R"({"config":{"hostMode":"LOOPBACK","port":0}})", "err:port must be between 1 and 65535"},
      {R"({"config":{"hostMode":"LOOPBACK","port":80}})", "err:unknown host mode LOOPBACK"},
      {R"({"config":{"port":80,"auth":"token"}})", "err:unknown auth mode token"},
      {R"({"config":{"port":65536}})",
       "err:invalid args `config` for command `proxy_set_config`: invalid value: integer `65536`, expected u16"},
      {R"({"config":{"port":-1}})",
       "err:invalid args `config` for command `proxy_set_config`: invalid value: integer `-1`, expected u16"},
      {R"({})", "err:invalid args `config` for command `proxy_set_config`: command proxy_set_config missing required key config"},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke("proxy_set_config", c.args), c.reply) << c.args;
  EXPECT_EQ(data_in_memory().proxy, before);
  EXPECT_FALSE(std::filesystem::exists(state_file)) << "nothing was saved";
}

TEST_F(ProxyCommandsSetConfig, AFailedSavePutsTheOldSettingsBack) {
  const ProxyConfig before{"any", "", 7000, "none"};
  preload([&](AppData& d) { d.proxy = before; });
  break_state_saves();
  // The request names just the port, but it would also reset mode and auth to their defaults, so
  // comparing the whole record below proves more than the port being put back.
  EXPECT_EQ(invoke("proxy_set_config", R"({"config":{"port":9000}})"), "err:" + std::string(kFailedSave));
  EXPECT_EQ(data_in_memory().proxy, before);
  // A stopped proxy shows the saved port, so a caller sees 7000 again and not the 9000 that failed
  // to save.
  EXPECT_EQ(answer("proxy_status", "{}")["port"], 7000);
  mend_state_saves();
  // The same request succeeds once saving works, so the failure left nothing behind that blocks a
  // later change.
  EXPECT_EQ(answer("proxy_set_config", R"({"config":{"port":9000}})")["port"], 9000);
  EXPECT_EQ(data_on_disk().proxy.port, 9000);
}

class ProxyCommandsFlows : public testing::CommandsFixture {
 protected:
  // Fills in fixed values and leaves the id out: record_flow assigns it, starting at 1. The
  // constant time keeps the expected text predictable.
  void record(std::string method, std::string req = "{}", std::string res = "{}") {
    ProxyFlowDetail flow;
    flow.ts_ms = 1700000000000;
    flow.client = "client";
    flow.method = std::move(method);
    flow.status = 200;
    flow.req_json = std::move(req);
    flow.res_json = std::move(res);
    record_flow(*state->proxy, std::move(flow));
  }
  // Returns the object without its closing brace. A list test adds "}", while the detail test
  // first appends the two body members that the list leaves out.
  std::string flow_json(std::uint64_t id, const std::string& method) {
    return R"({"id":)" + std::to_string(id) + R"(,"tsMs":1700000000000,"serverId":null,"serverName":"","slug":"",)"
           R"("client":"client","method":")" + method + R"(","status":200,"ms":0,"timing":[0,0,0],"tokens":0,)"
           R"("direction":"in")";
  }
};

TEST_F(ProxyCommandsFlows, TheListAndTheDetailCarryEveryMemberInOrder) {
  EXPECT_EQ(invoke("proxy_flows", "{}"), "ok:[]");
  record("tools/list");
  // This request body is indented text holding a quote, a newline and a letter outside ASCII. In
  // the detail it must come back as a JSON string with the first two escaped and the letter left
  // as it is.
  record("tools/call echo", "{\n  \"message\": \"h\u00e9\"\n}", R"({"content":[]})");
  EXPECT_EQ(invoke("proxy_flows", "{}"),
            "ok:[" + flow_json(1, "tools/list") + "}," + flow_json(2, "tools/call echo") + "}]");
  EXPECT_EQ(invoke("proxy_flow_detail", R"({"id":2})"),
            "ok:" + flow_json(2, "tools/call echo") +
                R"(,"reqJson":"{\n  \"message\": \"h)" "\u00e9" R"(\"\n}","resJson":"{\"content\":[]}"})");
  // An id that is not in the log answers null and is no error. That holds for one past the newest
  // and for 0, which is never assigned.
  EXPECT_EQ(invoke("proxy_flow_detail", R"({"id":3})"), "ok:null");
  EXPECT_EQ(invoke("proxy_flow_detail", R"({"id":0})"), "ok:null");
}

TEST_F(ProxyCommandsFlows, AFlowPushedOutOfTheLogHasNoDetail) {
  // The log holds 500 flows, so the 501st pushes out the oldest: id 1 is gone and ids 2 to 501
  // remain.
  for (int i = 0; i < 501; ++i) record("ping");
  EXPECT_EQ(invoke("proxy_flow_detail", R"({"id":1})"), "ok:null");
  EXPECT_TRUE(invoke("proxy_flow_detail", R"({"id":2})").starts_with(R"(ok:{"id":2,)"));
  EXPECT_EQ(answer("proxy_flows", "{}").size(), 500u);
}

TEST_F(ProxyCommandsFlows, ClearingEmptiesTheLogAndTheNumberingGoesOn) {
  record("ping");
  record("ping");
  EXPECT_EQ(invoke("proxy_clear_flows", "{}"), "ok:null");
  EXPECT_EQ(invoke("proxy_flows", "{}"), "ok:[]");
  // This id existed before the clearing, so the detail lookup must have been emptied together with
  // the list.
  EXPECT_EQ(invoke("proxy_flow_detail", R"({"id":2})"), "ok:null");
  record("tools/list");
  // The next flow gets 3, not 1, so an id remembered from before the clearing can never open a
  // different flow.
  EXPECT_EQ(invoke("proxy_flows", "{}"), "ok:[" + flow_json(3, "tools/list") + "}]");
}

TEST_F(ProxyCommandsFlows, AMalformedIdIsRefusedBeforeTheBody) {
  // The three refusals have different wording: a fraction is a wrong type, a negative integer is a
  // wrong value and an absent id is a missing key. None of them reaches the lookup, which would
  // have answered null.
  EXPECT_EQ(invoke("proxy_flow_detail", R"({"id":3.5})"),
            "err:invalid args `id` for command `proxy_flow_detail`: invalid type: floating point `3.5`, expected u64");
  EXPECT_EQ(invoke("proxy_flow_detail", R"({"id":-1})"),
            "err:invalid args `id` for command `proxy_flow_detail`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(invoke("proxy_flow_detail", "{}"),
            "err:invalid args `id` for command `proxy_flow_detail`: command proxy_flow_detail missing required key id");
}

}  // namespace
}  // namespace korvane
