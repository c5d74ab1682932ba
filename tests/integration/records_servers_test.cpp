// Adding, editing and deleting servers through the whole program, and what each leaves in the
// data folder: the state file, the encrypted secret file, their permissions, and what a restart
// reads back.
#include "integration/records_support.hpp"

namespace korvane::integration {
namespace {

using IntegrationRecordsServers = IntegrationTest;

// What `server_secrets` answers when nothing is stored for an id. An unknown or deleted id gets
// this same answer, not an error.
const Json kNoSecrets = {{"bearerToken", nullptr}, {"headers", Json::object()}, {"env", Json::object()},
                         {"oauthFlowId", nullptr}};

// Holds no id or name, so it serves as it is for the `transport` of `server_add`; merged with
// those two members it becomes the flat config that `servers_list` returns and `server_update`
// takes.
Json http_transport(const std::string& url, const std::string& auth, Json header_names = Json::array()) {
  return {{"transport", "http"}, {"url", url}, {"auth", auth}, {"headerNames", header_names},
          {"passthroughHeaders", Json::array()}};
}

// Keeps the order of the list. A server without an id adds an empty string instead of being
// skipped, so it still makes a comparison fail.
Json server_ids(const Json& servers) {
  Json ids = Json::array();
  for (const auto& server : servers) ids.push_back(server.value("id", ""));
  return ids;
}

TEST_F(IntegrationRecordsServers, AddedServersAreSavedWithTheirSecretsEncryptedAndPrivate) {
  // Nothing has to listen on this address, since the test only stores the server and never
  // connects to it. The same holds for the other local addresses in these tests.
  const std::string remote = add_http_server("Remote", "http://127.0.0.1:9/mcp", "bearer",
                                             {{"bearerToken", "tok-secret-123"},
                                              {"headers", {{"X-Zeta", "z-secret"}, {"X-Alpha", "a-secret"}}}});
  const std::string local = add_stdio_server("Local", "node", {"server.js"}, {{"API_KEY", "env-secret-456"}});
  auto& session = harness();
  const Json listed = ok_value(session.call("servers_list"));
  // Stops the test unless both servers are there, because the lines below index into the list. It
  // also fixes the order: servers are listed as they were added.
  ASSERT_EQ(server_ids(listed), Json::array({remote, local}));
  // Only the header names belong to the server's record, and they are expected in alphabetical
  // order although X-Zeta was given first. Their values must appear in the secret file alone.
  EXPECT_EQ(listed[0], merged({{"id", remote}, {"name", "Remote"}},
                               http_transport("http://127.0.0.1:9/mcp", "bearer", {"X-Alpha", "X-Zeta"})));
  EXPECT_EQ(listed[1], Json({{"id", local}, {"name", "Local"}, {"transport", "stdio"}, {"command", "node"},
                             {"args", {"server.js"}}, {"envKeys", {"API_KEY"}}}));

  const auto dir = session.data_dir();
  const Json state = state_file(session);
  EXPECT_EQ(state["servers"], listed);
  const std::string state_text = read_file(dir / "app_state.json");
  const std::string sealed = read_file(dir / "secrets.enc");
  EXPECT_GT(sealed.size(), 24u + 16u);
  // The values are searched for as plain bytes in both files: the state file must not contain them
  // at all, and the secret file must not contain them readable.
  for (const char* secret : {"tok-secret-123", "z-secret", "a-secret", "env-secret-456"}) {
    EXPECT_EQ(state_text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(sealed.find(secret), std::string::npos) << secret;
  }
  // Only the owner may enter the folder or read the files. `mode_of` gives -1 for a missing path,
  // so these checks fail on a missing file as well.
  EXPECT_EQ(mode_of(dir), 0700);
  EXPECT_EQ(mode_of(dir / "app_state.json"), 0600);
  EXPECT_EQ(mode_of(dir / "secrets.enc"), 0600);
  // A save goes through a temporary file beside its target, and none may be left once the save is
  // done.
  EXPECT_FALSE(std::filesystem::exists(dir / "app_state.json.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets.enc.tmp"));

  restart_harness();
  EXPECT_EQ(ok_value(harness().call("servers_list")), listed);
  // A new run has to decrypt what the earlier one sealed, so this also fails if the key does not
  // outlast the restart.
  EXPECT_EQ(ok_value(harness().call("server_secrets", {{"id", remote}})),
            Json({{"bearerToken", "tok-secret-123"},
                  {"headers", {{"X-Alpha", "a-secret"}, {"X-Zeta", "z-secret"}}},
                  {"env", Json::object()},
                  {"oauthFlowId", nullptr}}));
  EXPECT_EQ(ok_value(harness().call("server_secrets", {{"id", local}})),
            Json({{"bearerToken", nullptr}, {"headers", Json::object()}, {"env", {{"API_KEY", "env-secret-456"}}},
                  {"oauthFlowId", nullptr}}));
  EXPECT_EQ(ok_value(harness().call("server_secrets", {{"id", "never-configured"}})), kNoSecrets);
}

TEST_F(IntegrationRecordsServers, AnUpdateReplacesTheSecretsAsSentAndReportsTheServerDisconnected) {
  const std::string id = add_http_server("Remote", "http://127.0.0.1:9/mcp", "bearer",
                                         {{"bearerToken", "old-token"}, {"headers", {{"X-Team", "blue"}}}});
  auto& session = harness();
  // Changes the name, the port and the authentication at once, and leaves the header names empty
  // to match the secrets sent with it.
  const Json edited = merged({{"id", id}, {"name", "Renamed"}}, http_transport("http://127.0.0.1:10/mcp", "none"));
  // The null token and the empty headers erase `old-token` and the X-Team value; nothing is
  // carried over from the old secrets. The last check of the test confirms this after a restart.
  EXPECT_EQ(ok_value(session.call("server_update",
                                  {{"config", edited}, {"secrets", {{"bearerToken", nullptr}, {"headers", Json::object()}}}})),
            nullptr);
  const auto statuses = session.events_named("server-status");
  // The add before it sent no such event, so the count starts at one, and the check further down
  // can show that the refused calls add none.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["payload"], Json({{"id", id}, {"status", "disconnected"}}));
  EXPECT_EQ(state_file(session)["servers"], Json::array({edited}));

  const std::string before = read_file(session.data_dir() / "app_state.json");
  // An update never creates a server: an id that is not in the list is refused, and the file keeps
  // its exact bytes.
  EXPECT_EQ(err_text(session.call("server_update",
                                  {{"config", merged(edited, {{"id", "never-configured"}})}, {"secrets", Json::object()}})),
            "unknown server");
  EXPECT_EQ(read_file(session.data_dir() / "app_state.json"), before);

  // A sign-in the registry does not know refuses the save before anything is written.
  const std::string not_signed_in = "authorization not completed \xE2\x80\x94 finish the sign-in in the browser first";
  const Json unknown_flow = {{"oauthFlowId", "no-such-flow"}};
  EXPECT_EQ(err_text(session.call("server_update", {{"config", edited}, {"secrets", unknown_flow}})), not_signed_in);
  // The add must be refused in the same way. If it saved the server before looking up the sign-in,
  // the new entry would show in the comparison of the file below.
  EXPECT_EQ(err_text(session.call("server_add", {{"name", "New"},
                                                 {"transport", http_transport("http://127.0.0.1:11/mcp", "oauth")},
                                                 {"secrets", unknown_flow}})),
            not_signed_in);
  EXPECT_EQ(read_file(session.data_dir() / "app_state.json"), before);
  EXPECT_EQ(session.events_named("server-status").size(), 1u);

  restart_harness();
  EXPECT_EQ(ok_value(harness().call("servers_list")), Json::array({edited}));
  EXPECT_EQ(ok_value(harness().call("server_secrets", {{"id", id}})), kNoSecrets);
}

TEST_F(IntegrationRecordsServers, ADeleteRemovesTheServerItsSecretsAndItsAutoRestoreEntries) {
  const std::string gone = add_stdio_server("Gone", "node", {}, {{"TOKEN", "gone-secret"}});
  // Uses the same variable name with another value, so the checks at the end show that secrets are
  // removed by server and not by name.
  const std::string kept = add_stdio_server("Kept", "node", {}, {{"TOKEN", "kept-secret"}});
  // The auto-restore list as connects would have left it, with an edited duplicate.
  ASSERT_EQ(harness().finish(), 0);
  Json state = state_file(harness());
  state["auto_restore"] = {{"autoConnectServers", {gone, kept, gone}}, {"autoStartProxy", true}};
  write_file(harness().data_dir() / "app_state.json", state.dump(2));

  restart_harness();
  auto& session = harness();
  // The list is loaded as it stands, with the duplicate. The delete must then remove both entries
  // of `gone`, turning gone, kept, gone into just kept.
  EXPECT_EQ(ok_value(session.call("auto_restore_get")),
            Json({{"autoConnectServers", {gone, kept, gone}}, {"autoStartProxy", true}}));
  EXPECT_EQ(ok_value(session.call("server_delete", {{"id", gone}})), nullptr);
  const auto statuses = session.events_named("server-status");
  // The server was never connected in this run, yet its delete still reports it as disconnected.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["payload"], Json({{"id", gone}, {"status", "disconnected"}}));

  // Only the server entries change; `autoStartProxy` keeps the value it had in the file.
  const Json restore = {{"autoConnectServers", {kept}}, {"autoStartProxy", true}};
  EXPECT_EQ(ok_value(session.call("auto_restore_get")), restore);
  EXPECT_EQ(server_ids(state_file(session)["servers"]), Json::array({kept}));
  EXPECT_EQ(state_file(session)["auto_restore"], restore);
  EXPECT_EQ(ok_value(session.call("server_secrets", {{"id", gone}})), kNoSecrets);
  // Deleting twice is an error, not a silent success.
  EXPECT_EQ(err_text(session.call("server_delete", {{"id", gone}})), "unknown server");

  restart_harness();
  EXPECT_EQ(server_ids(ok_value(harness().call("servers_list"))), Json::array({kept}));
  EXPECT_EQ(ok_value(harness().call("server_secrets", {{"id", gone}})), kNoSecrets);
  EXPECT_EQ(ok_value(harness().call("server_secrets", {{"id", kept}}))["env"], Json({{"TOKEN", "kept-secret"}}));
  EXPECT_EQ(ok_value(harness().call("auto_restore_get")), restore);
}

// The auto-restore list follows what the user connected and disconnected, loses a deleted
// server, and is kept best effort: a failed save never fails the connect or disconnect.
TEST_F(IntegrationRecordsServers, TheAutoRestoreListFollowsConnectsDisconnectsAndDeletes) {
  const std::vector<std::string> everything = {everything_server().string(), "stdio"};
  const std::string a = add_stdio_server("A", "node", everything);
  const std::string b = add_stdio_server("B", "node", everything, {{"B_TOKEN", "b-secret"}});
  auto& session = harness();
  // The list grows at its end and a disconnect takes the entry out: a, then a b, then b, then b a.
  // That is why `both` has b first, although a was connected first.
  for (const auto& [command, id] : std::vector<std::pair<std::string, std::string>>{
           {"server_connect", a}, {"server_connect", b}, {"server_disconnect", a}, {"server_connect", a}}) {
    ASSERT_EQ(ok_value(session.call(command, {{"id", id}})), nullptr) << command << " " << id;
  }
  const Json both = {{"autoConnectServers", {b, a}}, {"autoStartProxy", false}};
  EXPECT_EQ(ok_value(session.call("auto_restore_get")), both);
  EXPECT_EQ(state_file(session)["auto_restore"], both);

  // Here the deleted server is still connected, unlike in the test above, and it must leave the
  // auto-restore list without a disconnect by the user.
  EXPECT_EQ(ok_value(session.call("server_delete", {{"id", b}})), nullptr);
  EXPECT_EQ(session.events_named("server-status").back()["payload"], Json({{"id", b}, {"status", "disconnected"}}));
  const Json only_a = {{"autoConnectServers", {a}}, {"autoStartProxy", false}};
  EXPECT_EQ(ok_value(session.call("auto_restore_get")), only_a);
  EXPECT_EQ(ok_value(session.call("server_secrets", {{"id", b}})), kNoSecrets);

  restart_harness();
  EXPECT_EQ(ok_value(harness().call("auto_restore_get")), only_a);
  break_saves_of(harness(), "app_state.json");
  // Both commands succeed although the list cannot be saved. The list in memory still follows them
  // and ends empty, while the file keeps a.
  EXPECT_EQ(ok_value(harness().call("server_connect", {{"id", a}})), nullptr);
  EXPECT_EQ(ok_value(harness().call("server_disconnect", {{"id", a}})), nullptr);
  EXPECT_EQ(ok_value(harness().call("auto_restore_get")), Json({{"autoConnectServers", Json::array()}, {"autoStartProxy", false}}));
  // The failed save is reported only in the log, so the log is where the test has to look for it.
  const Json tail = poll_answer(harness(), "diagnostics_log_tail", [](const Json& answer) {
    return answer.contains("ok") && answer["ok"].is_string() &&
           answer["ok"].get<std::string>().find("best-effort auto-restore save failed") != std::string::npos;
  });
  EXPECT_NE(ok_value(tail).get<std::string>().find("best-effort auto-restore save failed"), std::string::npos);

  // Only the file counts at the next start, and it was never rewritten.
  mend_saves_of(harness(), "app_state.json");
  restart_harness();
  // The disconnect was lost with the failed save, so a is back in the list.
  EXPECT_EQ(ok_value(harness().call("auto_restore_get")), only_a);
}

TEST_F(IntegrationRecordsServers, AFailedStateWriteChangesNothingAndLeavesTheSecretsAlone) {
  const std::string id = add_http_server("Kept", "http://127.0.0.1:9/mcp", "bearer", {{"bearerToken", "keep-me"}});
  auto& session = harness();
  const Json listed = ok_value(session.call("servers_list"));
  const std::string state_before = read_file(session.data_dir() / "app_state.json");
  const std::string secrets_before = read_file(session.data_dir() / "secrets.enc");
  break_saves_of(session, "app_state.json");

  const Json edited = merged(listed[0], {{"name", "Edited"}});
  // The commands can share one setup because each must be refused and leave everything as it was
  // for the next.
  struct Case {
    const char* command;
    Json args;
  } cases[] = {
      {"server_add", {{"name", "New"}, {"transport", http_transport("http://127.0.0.1:11/mcp", "none")},
                      {"secrets", {{"bearerToken", "new-token"}}}}},
      {"server_update", {{"config", edited}, {"secrets", {{"bearerToken", "other-token"}}}}},
      {"server_delete", {{"id", id}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err_text(session.call(c.command, c.args)), kFailedWrite) << c.command;
    EXPECT_EQ(ok_value(session.call("servers_list")), listed) << c.command;
    EXPECT_EQ(read_file(session.data_dir() / "app_state.json"), state_before) << c.command;
    // The state is written before the secrets, so a failed state write must end the command before
    // the secret file is touched. Otherwise `other-token` would be stored for a server whose edit
    // was refused.
    EXPECT_EQ(read_file(session.data_dir() / "secrets.enc"), secrets_before) << c.command;
  }
  // The delete had nothing to close, yet the window hears that the server is not connected.
  const auto statuses = session.events_named("server-status");
  // Three refused commands give a single event, so the refused add and update sent none.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["payload"], Json({{"id", id}, {"status", "disconnected"}}));
  EXPECT_EQ(ok_value(session.call("server_secrets", {{"id", id}}))["bearerToken"], "keep-me");
}

// The opposite of the test above: the state write succeeds first and the secret write then fails,
// so the command has to undo an edit that is already on disk.
TEST_F(IntegrationRecordsServers, AFailedSecretWriteTakesTheStateEditBackOnDisk) {
  const std::string id = add_http_server("Kept", "http://127.0.0.1:9/mcp", "bearer", {{"bearerToken", "keep-me"}});
  auto& session = harness();
  const Json listed = ok_value(session.call("servers_list"));
  break_saves_of(session, "secrets.enc");
  const std::string refused = "failed to store secrets: " + std::string(kFailedWrite);

  // The add sends no secrets and is still refused, which shows that adding a server writes the
  // secret file even when there is nothing to put in it.
  EXPECT_EQ(err_text(session.call("server_add", {{"name", "New"},
                                                 {"transport", http_transport("http://127.0.0.1:11/mcp", "none")},
                                                 {"secrets", Json::object()}})),
            refused);
  EXPECT_EQ(ok_value(session.call("servers_list")), listed);
  // Checking the list alone would not be enough: a new server left in the file would turn up at
  // the next start.
  EXPECT_EQ(state_file(session)["servers"], listed);

  EXPECT_EQ(err_text(session.call("server_update", {{"config", merged(listed[0], {{"name", "Edited"}})},
                                                    {"secrets", {{"bearerToken", "other-token"}}}})),
            refused);
  EXPECT_EQ(ok_value(session.call("servers_list")), listed);
  EXPECT_EQ(state_file(session)["servers"], listed);
  // A refused update must not report the server as disconnected, since nothing about it has
  // changed.
  EXPECT_TRUE(session.events_named("server-status").empty());

  mend_saves_of(session, "secrets.enc");
  restart_harness();
  EXPECT_EQ(ok_value(harness().call("servers_list")), listed);
  // The restart reads the secret file itself, so this shows that the failed write left the old
  // token intact on disk.
  EXPECT_EQ(ok_value(harness().call("server_secrets", {{"id", id}}))["bearerToken"], "keep-me");
}

}  // namespace
}  // namespace korvane::integration
