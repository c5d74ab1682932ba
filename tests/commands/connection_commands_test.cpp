/*
 * Drives the connect and disconnect commands against a fake connector, and checks the hints put in
 * front of connect errors. Each connect test configures a server in memory and its secrets in the
 * store, runs the command to its end, and then compares one ordered log that holds both the window
 * events and the connector's calls. A connect to a known server announces "connecting" first and
 * ends in "connected" or "error"; only success is remembered for auto-restore. For OAuth servers
 * the credentials are refreshed and stored before the connection is made, and the tests change the
 * store during that refresh.
 */
#include "commands/connection_commands.hpp"

#include <fstream>

#include "commands/commands_fixture.hpp"
#include "commands/connect_hint.hpp"
#include "commands/fake_connect_ops.hpp"
#include "commands/fake_live_side.hpp"
#include "mcp_client/stderr_tail.hpp"

namespace korvane {
namespace {

using testing::sample_creds;

struct HintCase {
  std::string text;
  std::string_view hint;  // empty: the text comes back unchanged
};

TEST(CommandsConnectHint, PutsTheHintOfTheFirstMatchingCauseInFront) {
  // The causes are tried in a fixed order. Authentication beats everything, then a time-out
  // suppresses any later hint: "timed out: Connection refused" comes back unchanged. Matching is
  // strict about the surroundings of a number: "(os error 2)" needs both parentheses, so "(os
  // error 20)" is no match, and neither port 4010 nor the path /v401/ counts as status 401.
  const std::vector<HintCase> cases = {
      {"transport: Auth required", kAuthHint},
      {"transport: connection closed before the initialize result: POST failed: HTTP status 401: denied", kAuthHint},
      {"transport: POST failed: HTTP status 401", kAuthHint},
      {"transport: 401 Unauthorized", kAuthHint},
      // Authentication comes first, also over a time-out or a refused connection.
      {"transport: HTTP status 401 and then timed out", kAuthHint},
      {"transport: Auth required; Connection refused", kAuthHint},
      {"transport: initialize timed out after 15s", {}},
      {"transport: timed out: Connection refused", {}},
      {"transport: POST failed: error trying to connect: tcp connect error: Connection refused (os error 111)",
       kUnreachableHint},
      {"transport: error trying to connect: dns error: no such host", kUnreachableHint},
      {"transport: No such file or directory (os error 2)", kCommandNotFoundHint},
      {"transport: spawn failed (os error 2)", kCommandNotFoundHint},
      {"transport: Command \"nope\" was not found. Make sure it's installed and available on your PATH.",
       kCommandNotFoundHint},
      // Markers that only look alike.
      {"transport: Not a directory (os error 20)", {}},
      {"transport: spawn failed: os error 2", {}},
      {"transport: POST failed: HTTP status 500 for http://127.0.0.1:4010/mcp", {}},
      {"transport: POST failed: HTTP status 404 for http://127.0.0.1:8401/v401/mcp", {}},
      {"transport: POST failed: HTTP status 4010", {}},
      {"protocol: Mcp error: -32601: Method not found", {}},
      {"", {}},
      // A child server's last lines of stderr are not matched, and stay in the details.
      {with_server_stderr("transport: initialize timed out after 15s", "upstream: HTTP status 401 Unauthorized"), {}},
      {with_server_stderr("transport: connection closed before the initialize result: the server closed its output",
                          "Error: ENOENT: No such file or directory (os error 2), open 'config.json'\nConnection refused"),
       {}},
      {with_server_stderr("transport: POST failed: HTTP status 401", "Connection refused"), kAuthHint},
  };
  for (const auto& c : cases) {
    // A hinted error keeps its full original text after "details: ", and a text without a hint
    // must come back byte for byte.
    const std::string expected = c.hint.empty() ? c.text : std::string(c.hint) + "\n\ndetails: " + c.text;
    EXPECT_EQ(hint_connect_error(c.text), expected) << c.text;
  }
}

TEST(CommandsConnectHint, HintsUseEmDashes) {
  // \xE2\x80\x94 is the em dash in UTF-8. The space after it also ends the hex escape, which would
  // otherwise swallow a following hex digit.
  EXPECT_EQ(hint_connect_error("x (os error 2)"),
            "Command not found \xE2\x80\x94 check the command name (it must be on your PATH).\n\ndetails: x (os error 2)");
  // The size is in bytes, where an em dash counts as three and a plain hyphen as one.
  EXPECT_EQ(kBearerNotStored.size(), 66u);
}

// Gives each test a fake connector whose calls go into the fixture's own log, so their order
// relative to the window events can be checked. The ops are made from the fake and must stay
// declared after it.
class CommandsConnect : public testing::CommandsFixture {
 protected:
  testing::FakeConnect fake;
  ConnectOps ops = fake.ops([this](std::string line) { record(std::move(line)); });

  CommandResult connect(const std::string& id) { return run(server_connect(*state, *shell, ops, id)); }
  CommandResult disconnect(const std::string& id) { return run(server_disconnect(*state, *shell, ops, id)); }

  // Adds the server in memory only, so the state file does not exist until a command saves it. By
  // default an empty bundle is stored; pass nullopt to leave the server without any entry in the
  // secret store.
  void configure(ServerConfig server, std::optional<SecretBundle> bundle = SecretBundle{}) {
    state->data.lock()->servers.push_back(std::move(server));
    // The temporary from data.lock() lives until the call returns, which keeps the id reference
    // valid. The data is therefore locked before the secrets; taking them in the opposite order
    // elsewhere could deadlock.
    if (bundle) put_bundle(state->data.lock()->servers.back().id, *bundle);
  }
  void put_bundle(const std::string& id, const SecretBundle& bundle) {
    // A fatal failure returns from this helper only, and the calling test carries on.
    ASSERT_TRUE(put_server_secrets(*state->secrets.lock(), id, bundle).has_value());
  }
  // The id is pasted in without JSON escaping, so use only ids that need none.
  static std::string status(const std::string& id, const std::string& word) {
    return R"(server-status {"id":")" + id + R"(","status":")" + word + R"("})";
  }
  static std::string connected(const std::string& id, const std::string& label) {
    return R"(server-status {"id":")" + id + R"(","status":"connected","transport":")" + label + R"("})";
  }
  static ServerConfig http(std::string id, AuthKind auth) {
    return ServerConfig{std::move(id), "Remote", HttpTransport{"http://127.0.0.1:9/mcp", auth, {}, {}}};
  }
};

TEST_F(CommandsConnect, UnknownServerSendsNoEventAndTouchesNothing) {
  // The lookup comes before the first event, so an unknown id does not even announce "connecting".
  EXPECT_EQ(connect("s9"), std::unexpected(std::string("unknown server")));
  EXPECT_TRUE(log().empty());
  EXPECT_FALSE(std::filesystem::exists(state_file));
}

TEST_F(CommandsConnect, StdioConnectSendsConnectingThenConnectedAndIsRemembered) {
  configure(ServerConfig{"s1", "Local", StdioTransport{"node", {"server.js", "stdio"}, {"KEY"}}},
            SecretBundle{std::nullopt, {}, {{"KEY", "v"}}, std::nullopt});
  EXPECT_EQ(connect("s1"), answer_null());
  // The connector receives the environment value from the secret store, while the configuration
  // holds just the name KEY.
  EXPECT_EQ(log(), (std::vector<std::string>{status("s1", "connecting"),
                                             R"(stdio s1 node ["server.js","stdio"] {"KEY":"v"})",
                                             connected("s1", "stdio"),
                                             R"(capture server_connected {"transport":"stdio"})"}));
  EXPECT_EQ(data_on_disk().auto_restore.auto_connect_servers, std::vector<std::string>{"s1"});
  // Again: one entry, the file written again.
  EXPECT_EQ(connect("s1"), answer_null());
  EXPECT_EQ(data_on_disk().auto_restore.auto_connect_servers, std::vector<std::string>{"s1"});
}

TEST_F(CommandsConnect, FailedConnectSendsErrorWithTheHintAndIsNotRemembered) {
  configure(ServerConfig{"s1", "Local", StdioTransport{"nope", {}, {}}});
  fake.connect = std::unexpected(McpError::transport("No such file or directory (os error 2)"));
  // The error gets its "transport: " prefix first and is matched after that. Here "(os error 2)"
  // selects the hint for a command that was not found.
  EXPECT_EQ(connect("s1"), std::unexpected(hint_connect_error("transport: No such file or directory (os error 2)")));
  EXPECT_EQ(log(), (std::vector<std::string>{status("s1", "connecting"), "stdio s1 nope [] {}", status("s1", "error")}));
  // Nothing else has saved the state, so a missing file shows that the failed server was not
  // remembered.
  EXPECT_FALSE(std::filesystem::exists(state_file));
}

TEST_F(CommandsConnect, ConnectedEventWithoutALabelHasNoTransportMember) {
  configure(http("s1", AuthKind::None));
  fake.label = std::nullopt;
  EXPECT_EQ(connect("s1"), answer_null());
  // Entries 0 and 1 are "connecting" and the connector's call. Without a label the transport
  // member is left out, not sent as null.
  EXPECT_EQ(log().at(2), status("s1", "connected"));
  // The property follows the configured kind.
  EXPECT_EQ(log().at(3), R"(capture server_connected {"transport":"http"})");
}

TEST_F(CommandsConnect, NoneSendsAStoredTokenAndNoTokenWhenNoneIsStored) {
  // With authentication set to None, a token that happens to be stored is still sent, together
  // with the stored headers.
  configure(http("s1", AuthKind::None), SecretBundle{"tok", {{"X-Key", "k"}}, {}, std::nullopt});
  configure(http("s2", AuthKind::None));
  EXPECT_EQ(connect("s1"), answer_null());
  EXPECT_EQ(connect("s2"), answer_null());
  EXPECT_EQ(log().at(1), R"(http s1 http://127.0.0.1:9/mcp tok {"X-Key":"k"})");
  EXPECT_EQ(log().at(5), R"(http s2 http://127.0.0.1:9/mcp <none> {})");
}

TEST_F(CommandsConnect, BearerWithoutAStoredTokenFailsWithoutAHintOrAConnect) {
  configure(http("s1", AuthKind::Bearer), std::nullopt);
  // The message is returned as it stands, with no "details: " part, and the log shows that the
  // connector was never called.
  EXPECT_EQ(connect("s1"), std::unexpected(std::string(kBearerNotStored)));
  EXPECT_EQ(log(), (std::vector<std::string>{status("s1", "connecting"), status("s1", "error")}));
  // An empty stored token is a token.
  put_bundle("s1", SecretBundle{"", {}, {}, std::nullopt});
  // The check is for presence, not content: an empty string that is stored passes.
  EXPECT_EQ(connect("s1"), answer_null());
}

TEST_F(CommandsConnect, OAuthWithoutStoredCredentialsFailsWithoutARefresh) {
  // The stored bearer token is no substitute for OAuth credentials, so the connect stops before
  // any refresh.
  configure(http("s1", AuthKind::OAuth), SecretBundle{"tok", {}, {}, std::nullopt});
  EXPECT_EQ(connect("s1"), std::unexpected(std::string(kNotAuthorizedYet)));
  EXPECT_EQ(log(), (std::vector<std::string>{status("s1", "connecting"), status("s1", "error")}));
}

TEST_F(CommandsConnect, OAuthConnectStoresTheRefreshedCredentialsBeforeConnectingWithThem) {
  configure(http("s1", AuthKind::OAuth), SecretBundle{"tok", {{"X-A", "1"}}, {{"E", "2"}}, sample_creds("old")});
  fake.refreshed = sample_creds("new");
  fake.during_refresh = [&] {
    // An edit during the refresh stores other values; they survive the write-back.
    put_bundle("s1", SecretBundle{"edited", {}, {{"E", "3"}}, sample_creds("old")});
  };
  EXPECT_EQ(connect("s1"), answer_null());
  // The write-back reads the bundle again and replaces just the credentials. The edited token, the
  // emptied headers and E=3 stay; writing back the bundle read at the start would have restored
  // "tok", X-A and E=2.
  EXPECT_EQ(secrets_on_disk().at("s1"), (SecretBundle{"edited", {}, {{"E", "3"}}, sample_creds("new")}));
  // "stdio" in the connected event is the label the fake reports, while the captured property
  // follows the configured HTTP transport.
  EXPECT_EQ(log(), (std::vector<std::string>{status("s1", "connecting"), "refresh http://127.0.0.1:9/mcp old",
                                             "oauth s1 http://127.0.0.1:9/mcp new", connected("s1", "stdio"),
                                             R"(capture server_connected {"transport":"http"})"}));
}

TEST_F(CommandsConnect, OAuthWriteBackLeavesCredentialsAnEditStoredMeanwhile) {
  configure(http("s1", AuthKind::OAuth), SecretBundle{std::nullopt, {}, {}, sample_creds("old")});
  fake.refreshed = sample_creds("refreshed");
  // The store no longer holds the "old" credentials the refresh started from, so the newer sign-in
  // wins over the refreshed set.
  fake.during_refresh = [&] { put_bundle("s1", SecretBundle{std::nullopt, {}, {}, sample_creds("signed-in-anew")}); };
  EXPECT_EQ(connect("s1"), answer_null());
  EXPECT_EQ(secrets_on_disk().at("s1").oauth, sample_creds("signed-in-anew"));
}

TEST_F(CommandsConnect, OAuthWriteBackWritesNothingForAServerDeletedMeanwhile) {
  configure(http("s1", AuthKind::OAuth), SecretBundle{std::nullopt, {}, {}, sample_creds("old")});
  fake.refreshed = sample_creds("new");
  // Removes the record and its secrets while the refresh is under way, as a deletion by the user
  // would.
  fake.during_refresh = [&] {
    state->data.lock()->servers.clear();
    ASSERT_TRUE(delete_server_secrets(*state->secrets.lock(), "s1").has_value());
  };
  // The write-back finds no server and fails the connect. The log below has no "oauth" line, so no
  // connection was tried with the refreshed credentials.
  EXPECT_EQ(connect("s1"), std::unexpected(std::string("unknown server")));
  EXPECT_FALSE(secrets_on_disk().contains("s1"));
  EXPECT_EQ(log(), (std::vector<std::string>{status("s1", "connecting"), "refresh http://127.0.0.1:9/mcp old",
                                             status("s1", "error")}));
}

TEST_F(CommandsConnect, OAuthWriteBackWritesNothingWhenOnlyTheBundleIsGone) {
  configure(http("s1", AuthKind::OAuth), SecretBundle{std::nullopt, {}, {}, sample_creds("old")});
  fake.refreshed = sample_creds("new");
  // The server record stays this time. A missing bundle alone is enough to stop the write-back,
  // which must not create it again.
  fake.during_refresh = [&] { ASSERT_TRUE(delete_server_secrets(*state->secrets.lock(), "s1").has_value()); };
  EXPECT_EQ(connect("s1"), std::unexpected(std::string("unknown server")));
  EXPECT_FALSE(secrets_on_disk().contains("s1"));
}

TEST_F(CommandsConnect, RefreshedCredentialsThatCannotBeStoredFailWithoutAHint) {
  configure(http("s1", AuthKind::OAuth), SecretBundle{std::nullopt, {}, {}, sample_creds("old")});
  fake.refreshed = sample_creds("new");
  // Saving is broken only now because configure has to store the old credentials first.
  fake.during_refresh = [&] { break_secret_saves(); };
  auto answer = connect("s1");
  ASSERT_FALSE(answer.has_value());
  // Only the start is compared. It also shows that no hint was put in front, as a hint would come
  // first.
  EXPECT_TRUE(answer.error().starts_with("failed to store refreshed credentials: io: ")) << answer.error();
  EXPECT_EQ(log().back(), status("s1", "error"));
}

TEST_F(CommandsConnect, ARefreshThatCannotRestoreTheCredentialsIsAHintedConnectFailure) {
  configure(http("s1", AuthKind::OAuth), SecretBundle{std::nullopt, {}, {}, sample_creds("old")});
  fake.refreshed = std::unexpected(McpError::transport("oauth restore failed: Auth required"));
  EXPECT_EQ(connect("s1"), std::unexpected(hint_connect_error("transport: oauth restore failed: Auth required")));
  // A failed refresh leaves the stored credentials as they were.
  EXPECT_EQ(secrets_on_disk().at("s1").oauth, sample_creds("old"));
  EXPECT_EQ(log().back(), status("s1", "error"));
}

TEST_F(CommandsConnect, DisconnectClosesAnnouncesAndForgetsAnyId) {
  // The id is listed twice and belongs to no configured server. Disconnect still closes and
  // announces it, and removes both entries.
  state->data.lock()->auto_restore.auto_connect_servers = {"a", "s9", "b", "s9"};
  EXPECT_EQ(disconnect("s9"), answer_null());
  EXPECT_EQ(log(), (std::vector<std::string>{"close s9", status("s9", "disconnected")}));
  EXPECT_EQ(data_on_disk().auto_restore.auto_connect_servers, (std::vector<std::string>{"a", "b"}));
}

TEST_F(CommandsConnect, DisconnectThatFailsToCloseAnswersTheErrorAndChangesNothing) {
  state->data.lock()->auto_restore.auto_connect_servers = {"s1"};
  fake.close = std::unexpected(McpError::protocol("stuck"));
  EXPECT_EQ(disconnect("s1"), std::unexpected(std::string("protocol: stuck")));
  // The close comes first, and when it fails there is no "disconnected" event and nothing is
  // saved, so the server stays remembered.
  EXPECT_EQ(log(), std::vector<std::string>{"close s1"});
  EXPECT_FALSE(std::filesystem::exists(state_file));
}

// A store that cannot be opened is set aside and reads as empty; the connect goes on without.
TEST_F(CommandsConnect, UnreadableSecretsConnectWithTheEmptyBundle) {
  // No bundle is stored, so the file written below is the store's only content.
  configure(http("s1", AuthKind::None), std::nullopt);
  std::filesystem::create_directories(dir);
  // The stream is a temporary, closed at the end of the statement, so the bytes are on disk before
  // the connect reads them.
  std::ofstream(dir / "secrets.enc") << std::string(64, 'x');
  EXPECT_EQ(connect("s1"), answer_null());
  EXPECT_EQ(log().at(1), R"(http s1 http://127.0.0.1:9/mcp <none> {})");
}

TEST_F(CommandsConnect, DispatcherRefusesAMissingIdAndAnswersUnknownServer) {
  // Only the error prefix is checked, which leaves the wording of argument errors free to change.
  EXPECT_TRUE(invoke("server_connect", "{}").starts_with("err:")) << invoke("server_connect", "{}");
  EXPECT_EQ(invoke("server_connect", R"({"id":"s9"})"), "err:unknown server");
}

}  // namespace
}  // namespace korvane
