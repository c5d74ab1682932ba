/*
 * Checks how adding, editing and deleting a server changes the saved data, the stored secrets, the
 * live connection and the proxy's routes. Some tests send JSON through invoke, as the window does;
 * others call the command functions with a fake live side, whose close, sync and sign-in calls
 * land in the same log as the window events, so their order can be compared. Disk and memory are
 * read separately, because a failed save must leave the earlier state in both. Tests that need
 * existing servers preload the data and put the secrets in place before running a command.
 */
#include "commands/server_commands.hpp"

#include "commands/commands_fixture.hpp"
#include "commands/fake_live_side.hpp"
#include "commands/flow_credentials.hpp"
#include "proxy/proxy_state.hpp"

namespace korvane {
namespace {

using testing::kFailedSave;
using testing::sample_creds;

constexpr const char* kStdioAdd =
    R"({"name":"Everything","transport":{"transport":"stdio","command":"npx","args":["-y","x"]},"secrets":{}})";

ServerConfig oauth_server(std::string id, std::string url) {
  return ServerConfig{std::move(id), "Remote", HttpTransport{std::move(url), AuthKind::OAuth, {}, {}}};
}
ServerConfig stdio_server(std::string id) { return ServerConfig{std::move(id), "Local", StdioTransport{"node", {}, {}}}; }

// Only the tests that pass `live` to a command function see "close", "sync" and "take" lines.
// After a command sent through invoke the log holds just the window's events.
class CommandsServers : public testing::CommandsFixture {
 protected:
  testing::FakeLiveSide live{[this](std::string line) { record(std::move(line)); }};

  // Writes to the secret store directly, so nothing is logged. A failed ASSERT in here marks the
  // test as failed but returns only from this helper, not from the calling test.
  void put_bundle(const std::string& id, const SecretBundle& bundle) {
    ASSERT_TRUE(put_server_secrets(*state->secrets.lock(), id, bundle).has_value());
  }
  std::string disconnected(const std::string& id) {
    return R"(server-status {"id":")" + id + R"(","status":"disconnected"})";
  }
};

// The server's record and its secrets are stored apart and joined only by the generated id, so the
// test reads both under it. An entry is written even when no secrets were given.
TEST_F(CommandsServers, AddWithoutSecretsStoresAnEmptyBundleUnderTheNewId) {
  Json added = answer("server_add", kStdioAdd);
  const std::string id = added["id"];
  EXPECT_TRUE(testing::is_uuid_v4(id)) << added;
  EXPECT_EQ(invoke("servers_list", "{}"),
            "ok:[" + write_compact(write_server_config(data_on_disk().servers.at(0))) + "]");
  EXPECT_EQ(data_on_disk().servers,
            (std::vector<ServerConfig>{{id, "Everything", StdioTransport{"npx", {"-y", "x"}, {}}}}));
  EXPECT_EQ(secrets_on_disk(), (SecretMap{{id, SecretBundle{}}}));
  EXPECT_EQ(invoke("server_secrets", Json{{"id", id}}),
            R"(ok:{"bearerToken":null,"headers":{},"env":{},"oauthFlowId":null})");
  EXPECT_TRUE(log().empty()) << "adding sends no window event";
}

TEST_F(CommandsServers, SecretsComeBackSortedAndWithoutOAuthCredentials) {
  live.flows["flow-1"] = sample_creds("client-1");
  // The headers are given as X-B, X-A and must come back as X-A, X-B. The last field names the
  // finished sign-in whose credentials the save is to pick up.
  SecretsInput secrets{"tok", {{"X-B", "2"}, {"X-A", "1"}}, {}, "flow-1"};
  auto added = run(server_add(*state, live, "Remote", HttpTransport{"https://a.test/mcp", AuthKind::OAuth, {}, {}},
                              secrets));
  ASSERT_TRUE(added.has_value()) << added.error();
  const std::string id = parse_json_text(*added).value()["id"];
  EXPECT_EQ(invoke("server_secrets", Json{{"id", id}}),
            R"(ok:{"bearerToken":"tok","headers":{"X-A":"1","X-B":"2"},"env":{},"oauthFlowId":null})");
  // The credentials are on disk, yet the server_secrets answer above has no member for them, and
  // its oauthFlowId is null although a flow was used.
  EXPECT_EQ(secrets_on_disk().at(id).oauth, sample_creds("client-1"));
  // An id without stored secrets gives the same empty form, not an error.
  EXPECT_EQ(invoke("server_secrets", R"({"id":"not-configured"})"),
            R"(ok:{"bearerToken":null,"headers":{},"env":{},"oauthFlowId":null})");
  EXPECT_EQ(log(), (std::vector<std::string>{"take flow-1", "sync"}));
}

TEST_F(CommandsServers, UpdateStoresTheSecretsAsSentAndKeepsStoredOAuth) {
  preload([&](AppData& d) { d.servers = {oauth_server("s1", "https://a.test/mcp")}; });
  put_bundle("s1", SecretBundle{"old-token", {{"X-Old", "1"}}, {{"OLD", "1"}}, sample_creds("kept")});
  // The sent secrets replace the stored ones instead of being merged: the token and env that are
  // missing here are cleared, and the empty headers remove X-Old. Only the OAuth credentials
  // survive, since the URL is unchanged.
  EXPECT_EQ(invoke("server_update", R"({"config":{"id":"s1","name":"Renamed","transport":"http",
      "url":"https://a.test/mcp","auth":"oauth"},"secrets":{"headers":{}}})"),
            "ok:null");
  EXPECT_EQ(data_on_disk().servers.at(0).name, "Renamed");
  EXPECT_EQ(secrets_on_disk().at("s1"), (SecretBundle{std::nullopt, {}, {}, sample_creds("kept")}));
  // Not connected, and still told so.
  EXPECT_EQ(log(), std::vector<std::string>{disconnected("s1")});
}

// The refusal must come before any write: no state file appears, the sent token is not stored and
// the window hears nothing.
TEST_F(CommandsServers, UpdateOfAnUnknownServerChangesNothing) {
  EXPECT_EQ(invoke("server_update", R"({"config":{"id":"s9","name":"x","transport":"stdio","command":"c"},
      "secrets":{"bearerToken":"t"}})"),
            "err:unknown server");
  EXPECT_FALSE(std::filesystem::exists(state_file));
  EXPECT_TRUE(secrets_on_disk().empty());
  EXPECT_TRUE(log().empty());
}

TEST_F(CommandsServers, UpdateClosesTheConnectionThenSyncsThenReports) {
  preload([&](AppData& d) { d.servers = {stdio_server("s1")}; });
  ASSERT_TRUE(run(server_update(*state, *shell, live, stdio_server("s1"), SecretsInput{})).has_value());
  // The connection is closed even though the new config equals the old one. The status event comes
  // last, when the routes have already been brought up to date.
  EXPECT_EQ(log(), (std::vector<std::string>{"close s1", "sync", disconnected("s1")}));
}

// OAuth tokens were issued for one server URL; an edit that moves the server elsewhere must not
// hand them to the new host unless it brings a sign-in of its own.
TEST_F(CommandsServers, OAuthCredentialsFollowTheServerUrl) {
  struct Case {
    const char* what;
    TransportConfig before;
    TransportConfig after;
    bool new_sign_in;
    std::optional<OAuthCreds> stored_after;
  };
  const HttpTransport a{"https://a.test/mcp", AuthKind::OAuth, {}, {}};
  const HttpTransport b{"https://b.test/mcp", AuthKind::OAuth, {}, {}};
  const StdioTransport local{"node", {}, {}};
  // The last two rows belong together: credentials stay stored when a server becomes a child
  // process, but are dropped when a child process becomes a URL, so keeping them does not carry
  // them to a new host later.
  const std::vector<Case> cases{
      {"same url", a, a, false, sample_creds("old")},
      {"another url", a, b, false, std::nullopt},
      {"another url with a new sign-in", a, b, true, sample_creds("new")},
      {"from a child process to a url", local, a, false, std::nullopt},
      {"to a child process", a, local, false, sample_creds("old")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round overwrites the record and the bundle of s1, so no row depends on what the one
    // before it stored.
    preload([&](AppData& d) { d.servers = {ServerConfig{"s1", "S", c.before}}; });
    put_bundle("s1", SecretBundle{std::nullopt, {}, {}, sample_creds("old")});
    SecretsInput secrets;
    if (c.new_sign_in) {
      live.flows["f"] = sample_creds("new");
      secrets.oauth_flow_id = "f";
    }
    auto updated = run(server_update(*state, *shell, live, ServerConfig{"s1", "S", c.after}, secrets));
    ASSERT_TRUE(updated.has_value()) << updated.error();
    EXPECT_EQ(secrets_on_disk().at("s1").oauth, c.stored_after);
  }
}

// A user whose save failed can try again without signing in a second time. Both a failed write and
// an unknown server leave the flow in place; the first successful save removes it, so using the
// same id once more is refused.
TEST_F(CommandsServers, AFinishedSignInStaysRegisteredUntilASaveUsingItSucceeded) {
  live.flows["f"] = sample_creds("c");
  const SecretsInput secrets{std::nullopt, {}, {}, "f"};
  break_state_saves();
  EXPECT_EQ(run(server_add(*state, live, "S", StdioTransport{"node", {}, {}}, secrets)),
            std::unexpected(std::string(kFailedSave)));
  mend_state_saves();
  EXPECT_EQ(run(server_update(*state, *shell, live, stdio_server("unknown"), secrets)),
            std::unexpected(std::string("unknown server")));
  ASSERT_TRUE(live.flows.contains("f"));

  auto added = run(server_add(*state, live, "S", StdioTransport{"node", {}, {}}, secrets));
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_FALSE(live.flows.contains("f"));
  EXPECT_EQ(secrets_on_disk().begin()->second.oauth, sample_creds("c"));
  EXPECT_EQ(run(server_add(*state, live, "S", StdioTransport{"node", {}, {}}, secrets)),
            std::unexpected(std::string(kSignInNotCompleted)));
}

TEST_F(CommandsServers, UnfinishedAndFailedSignInsRefuseTheSave) {
  live.flows["failed"] = SignInFailed{"access denied"};
  const auto add_with = [&](std::string flow) {
    return run(server_add(*state, live, "S", StdioTransport{"node", {}, {}}, SecretsInput{{}, {}, {}, flow}));
  };
  // Nothing was registered under "pending", and the text is spelled out here so that a change to
  // its wording shows up.
  EXPECT_EQ(add_with("pending"),
            std::unexpected(std::string("authorization not completed \xE2\x80\x94 finish the sign-in in the browser first")));
  // An empty flow id still counts as a sign-in that was asked for; it is not treated as saving
  // without one.
  EXPECT_EQ(add_with(""), std::unexpected(std::string(kSignInNotCompleted)));
  // A failed sign-in gives its reason once and is then forgotten, so the second attempt with the
  // same id gets the general text. A finished one, by contrast, outlives a failed save.
  EXPECT_EQ(add_with("failed"), std::unexpected(std::string("authorization not completed: access denied")));
  EXPECT_FALSE(live.flows.contains("failed"));
  EXPECT_EQ(add_with("failed"), std::unexpected(std::string(kSignInNotCompleted)));
  EXPECT_TRUE(data_in_memory().servers.empty());
  EXPECT_FALSE(std::filesystem::exists(state_file));
}

TEST_F(CommandsServers, DeleteRemovesTheServerItsSecretsAndAutoConnectEntries) {
  AppData data;
  data.servers = {stdio_server("x"), stdio_server("s1"), stdio_server("y")};
  // The id appears twice to show that every entry goes, not just the first: x, s1, y, s1 becomes
  // x, y.
  data.auto_restore.auto_connect_servers = {"x", "s1", "y", "s1"};
  data.saved_inputs = {SavedInput{"i", "s1", "tools", "echo", "n", "{}", 1}};
  data.flags = {Flag{"s1", "tools", "echo", "note", {}, std::nullopt, std::nullopt}};
  preload(data);
  put_bundle("s1", SecretBundle{"t", {}, {}, std::nullopt});
  put_bundle("x", SecretBundle{});
  EXPECT_EQ(invoke("server_delete", R"({"id":"s1"})"), "ok:null");
  // Starting from a copy of the data also asserts what stays: the saved input and the flag that
  // refer to s1 are not deleted with it.
  AppData expected = data;
  expected.servers = {stdio_server("x"), stdio_server("y")};
  expected.auto_restore.auto_connect_servers = {"x", "y"};
  EXPECT_EQ(data_on_disk(), expected);
  EXPECT_EQ(secrets_on_disk(), (SecretMap{{"x", SecretBundle{}}}));
  EXPECT_EQ(log(), std::vector<std::string>{disconnected("s1")});
}

TEST_F(CommandsServers, DeletingTheOnlyServerLeavesNothingOfIt) {
  preload([](AppData& d) {
    d.servers = {stdio_server("s1")};
    d.auto_restore = {{"s1"}, true};
  });
  ASSERT_TRUE(run(server_delete(*state, *shell, live, "s1")).has_value());
  AppData expected;
  // Only the list of servers to connect is emptied; the wish to start the proxy is a separate
  // setting and survives.
  expected.auto_restore.auto_start_proxy = true;
  EXPECT_EQ(data_on_disk(), expected);
  EXPECT_EQ(log(), (std::vector<std::string>{"close s1", "sync", disconnected("s1")}));
}

TEST_F(CommandsServers, DeleteEndsTheConnectionBeforeLookingTheIdUp) {
  EXPECT_EQ(run(server_delete(*state, *shell, live, "nobody")), std::unexpected(std::string("unknown server")));
  // The close goes out even for an id that is not configured, but after the failed lookup there is
  // neither a sync nor a status event.
  EXPECT_EQ(log(), std::vector<std::string>{"close nobody"});
  EXPECT_FALSE(std::filesystem::exists(state_file));
}

// The connection is already closed when the save fails: the record comes back, and the window
// and the proxy's routes hear that it is disconnected.
TEST_F(CommandsServers, AFailedDeleteRestoresTheRecordAndReportsTheClosedConnection) {
  AppData data;
  data.servers = {stdio_server("x"), stdio_server("s1"), stdio_server("y")};
  data.auto_restore.auto_connect_servers = {"s1", "x"};
  preload(data);
  put_bundle("s1", SecretBundle{"t", {}, {}, std::nullopt});
  break_state_saves();
  EXPECT_EQ(run(server_delete(*state, *shell, live, "s1")), std::unexpected(std::string(kFailedSave)));
  AppData expected = data;
  // The record returns to its old place between x and y, but its auto-connect entry is put back at
  // the end, so s1, x becomes x, s1.
  expected.auto_restore.auto_connect_servers = {"x", "s1"};
  EXPECT_EQ(data_in_memory(), expected);
  // The secrets must still be there after the failed delete, or the restored server would have
  // lost its token.
  EXPECT_EQ(secrets_on_disk().count("s1"), 1u);
  EXPECT_EQ(log(), (std::vector<std::string>{"close s1", "sync", disconnected("s1")}));
}

TEST_F(CommandsServers, AFailedSaveUndoesAddAndUpdate) {
  preload([&](AppData& d) { d.servers = {stdio_server("s1")}; });
  break_state_saves();
  EXPECT_EQ(invoke("server_add", kStdioAdd), "err:" + std::string(kFailedSave));
  EXPECT_EQ(invoke("server_update", R"({"config":{"id":"s1","name":"New","transport":"stdio","command":"c"},
      "secrets":{"bearerToken":"t"}})"),
            "err:" + std::string(kFailedSave));
  EXPECT_EQ(data_in_memory().servers, std::vector<ServerConfig>{stdio_server("s1")});
  // Neither the empty bundle of the added server nor the token sent with the update may remain
  // once the state could not be saved.
  EXPECT_TRUE(secrets_on_disk().empty());
  // A failed update reports no disconnected status, unlike a failed delete, which has closed the
  // connection by then.
  EXPECT_TRUE(log().empty());
}

// The proxy's routes follow every add, edit and delete, in list order with unique slugs.
TEST_F(CommandsServers, TheProxyRoutesFollowTheServerList) {
  // Joins slug, transport and status into one line per route, so a single comparison covers order
  // and content.
  const auto routes = [&] {
    std::vector<std::string> slugs;
    for (const auto& route : snapshot_proxy_routes(*state->proxy)) {
      slugs.push_back(route.slug + " " + route.transport_label + " " + route.status);
    }
    return slugs;
  };
  const std::string first = answer("server_add", kStdioAdd)["id"];
  // The exclamation mark is dropped from the slug, so both names give "everything" and the later
  // server gets the suffix -2.
  answer("server_add", R"({"name":"Everything!","transport":{"transport":"http","url":"http://127.0.0.1:1/mcp"},
      "secrets":{}})");
  EXPECT_EQ(routes(), (std::vector<std::string>{"everything stdio disconnected", "everything-2 http disconnected"}));
  EXPECT_EQ(invoke("server_delete", Json{{"id", first}}), "ok:null");
  // Slugs are worked out anew from the remaining list: the second server loses its suffix once the
  // first is gone, so a slug is not a lasting key for a server.
  EXPECT_EQ(routes(), std::vector<std::string>{"everything http disconnected"});
}

// The console lists the endpoints of the status it fetched; every change of the server list tells
// the window to fetch it again, so a new, renamed or deleted server shows at once.
TEST_F(CommandsServers, EveryChangeOfTheServerListTellsTheWindowToFetchTheProxyStatus) {
  auto [sender, receiver] = make_unbounded_channel<ProxyEvent>(io.get_executor());
  // The sender has to be in place before the server is added below, or the first step would find
  // no event to count.
  set_proxy_event_sender(*state->proxy, std::move(sender));
  const auto endpoint_names = [&] {
    const Json status = answer("proxy_status", "{}");
    std::vector<std::string> names;
    for (const Json& endpoint : status["endpoints"]) names.push_back(endpoint["name"]);
    return names;
  };
  // Empties the channel and counts only the status events, so each step sees just those sent since
  // the previous count.
  const auto announced = [&] {
    std::size_t statuses = 0;
    while (auto event = receiver.try_recv()) statuses += std::holds_alternative<ProxyStatusEvent>(*event);
    return statuses;
  };
  // Adding happens ahead of the table because the later steps need the new id in their arguments.
  // That is why the first step has no command and only checks what this call caused.
  const std::string id = answer("server_add", kStdioAdd)["id"];
  const struct Step {
    const char* what;
    std::string command;
    Json args;
    std::vector<std::string> names;
  } steps[] = {
      {"added", "", Json(), {"All servers", "Everything"}},
      {"renamed", "server_update",
       Json{{"config", {{"id", id}, {"name", "Renamed"}, {"transport", "stdio"}, {"command", "npx"}}},
            {"secrets", Json::object()}},
       {"All servers", "Renamed"}},
      {"deleted", "server_delete", Json{{"id", id}}, {"All servers"}},
  };
  for (const Step& step : steps) {
    if (!step.command.empty()) {
      EXPECT_EQ(invoke(step.command, step.args), "ok:null") << step.what;
    }
    // Exactly one is expected, so a change that announces itself twice fails as well as one that
    // stays silent.
    EXPECT_EQ(announced(), 1u) << step.what;
    EXPECT_EQ(endpoint_names(), step.names) << step.what;
  }
}

}  // namespace
}  // namespace korvane
