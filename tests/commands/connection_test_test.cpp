/*
 * Drives server_test against fakes of the connect operations and the live side that both write to
 * one fixture log, so a test can compare the exact sequence of refreshes, connects and closes.
 * Each case sets what the fakes answer, optionally stores a secret bundle, runs the command, then
 * checks the answer, the log and the secrets on disk. Several cases end on the closing line even
 * when no connect was attempted, because the command closes its temporary connection after
 * failures too.
 */
#include "commands/connection_test.hpp"

#include <set>

#include "commands/commands_fixture.hpp"
#include "commands/connect_hint.hpp"
#include "commands/connection_commands.hpp"
#include "commands/fake_connect_ops.hpp"
#include "commands/fake_live_side.hpp"
#include "commands/flow_credentials.hpp"

namespace korvane {
namespace {

using testing::sample_creds;

// Some expected log lines spell this address out literally, so a change here has to be made in
// them as well.
constexpr std::string_view kUrl = "http://127.0.0.1:9/mcp";

class CommandsServerTest : public testing::CommandsFixture {
 protected:
  // Declared before ops because the operations built from it keep a pointer to it and read its
  // fields when called. That is also why a test may change fake.label or fake.connect between two
  // runs.
  testing::FakeConnect fake;
  testing::FakeLiveSide live{[this](std::string line) { record(std::move(line)); }};
  ConnectOps ops = fake.ops([this](std::string line) { record(std::move(line)); });

  // Leaving out server_id tests a server that was not saved, so no stored secrets can be picked
  // up.
  CommandResult test(TransportConfig transport, SecretsInput secrets = {},
                     std::optional<std::string> server_id = std::nullopt) {
    return run(server_test(*state, live, ops, std::move(transport), std::move(secrets), std::move(server_id)));
  }
  static HttpTransport http(AuthKind auth) { return HttpTransport{std::string(kUrl), auth, {}, {}}; }
  // The fatal assertion needs a void function, and on failure it leaves only this helper, not the
  // calling test.
  void put_bundle(const std::string& id, const SecretBundle& bundle) {
    ASSERT_TRUE(put_server_secrets(*state->secrets.lock(), id, bundle).has_value());
  }

  // The test connection id every logged operation used; all of them use the same one.
  std::string test_id() {
    // A set folds repeated uses of one id together, so a size other than 1 means that operations
    // disagreed on the id or that none was logged.
    std::set<std::string> ids;
    for (const auto& line : log()) {
      auto at = line.find("__test__");
      // The id is 44 characters: 8 for the prefix "__test__" and 36 for the UUID text. Lines
      // without the prefix, such as a refresh, are skipped.
      if (at != std::string::npos) ids.insert(line.substr(at, 44));
    }
    EXPECT_EQ(ids.size(), 1u);
    return ids.empty() ? "" : *ids.begin();
  }
};

TEST_F(CommandsServerTest, StdioTestUsesAFreshTestIdAndTheEditedEnvAndClosesIt) {
  // The stored and the edited value share the key KEY, so the log shows which one wins: the child
  // process gets "edited".
  put_bundle("s1", SecretBundle{std::nullopt, {}, {{"KEY", "stored"}}, std::nullopt});
  EXPECT_EQ(test(StdioTransport{"node", {"x.js"}, {"KEY"}}, SecretsInput{std::nullopt, {}, {{"KEY", "edited"}}, {}},
                 "s1"),
            CommandResult(R"("stdio")"));
  const std::string id = test_id();
  ASSERT_EQ(id.size(), 44u);
  EXPECT_TRUE(testing::is_uuid_v4(id.substr(8))) << id;
  // Comparing the whole log also proves that nothing else ran, and that the close used the id of
  // the connect.
  EXPECT_EQ(log(), (std::vector<std::string>{"stdio " + id + R"( node ["x.js"] {"KEY":"edited"})", "close " + id}));
}

TEST_F(CommandsServerTest, TheLiveLabelWinsAndTheConfiguredKindIsTheFallback) {
  // The label deliberately contradicts the stdio transport, so answering "http" can only come from
  // the live connection. With no label, the second run falls back to the kind in the
  // configuration.
  fake.label = "http";
  EXPECT_EQ(test(StdioTransport{"node", {}, {}}), CommandResult(R"("http")"));
  fake.label = std::nullopt;
  EXPECT_EQ(test(http(AuthKind::None)), CommandResult(R"("http")"));
}

TEST_F(CommandsServerTest, TwoTestsUseTwoIds) {
  EXPECT_NE(new_test_connection_id(), new_test_connection_id());
  EXPECT_TRUE(new_test_connection_id().starts_with("__test__"));
}

TEST_F(CommandsServerTest, AFailedTestAnswersTheHintedTextAndStillCloses) {
  fake.connect = std::unexpected(McpError::transport("POST failed: HTTP status 401"));
  // The expected text comes from hint_connect_error itself, so rewording a hint does not break
  // this test. The "transport: " prefix is what the error adds to its own message.
  EXPECT_EQ(test(http(AuthKind::None), SecretsInput{"tok", {{"X-A", "1"}}, {}, {}}),
            std::unexpected(hint_connect_error("transport: POST failed: HTTP status 401")));
  const std::string id = test_id();
  EXPECT_EQ(log(), (std::vector<std::string>{"http " + id + R"( http://127.0.0.1:9/mcp tok {"X-A":"1"})", "close " + id}));
}

TEST_F(CommandsServerTest, BearerWithoutATokenConnectsNowhereAndAnEmptyTokenIsAttempted) {
  EXPECT_EQ(test(http(AuthKind::Bearer)), std::unexpected(std::string(kBearerNotProvided)));
  // Fatal, because the next line indexes the log. The single entry is the close, so the missing
  // token was noticed before any connect.
  ASSERT_EQ(log().size(), 1u);
  EXPECT_TRUE(log()[0].starts_with("close __test__"));
  fake.label = "http";
  // An empty token is still a present value, unlike the absent one above, so the connect goes
  // ahead. Its line is log()[1], since entry 0 is the close of the first run.
  EXPECT_EQ(test(http(AuthKind::Bearer), SecretsInput{"", {}, {}, {}}), CommandResult(R"("http")"));
  EXPECT_TRUE(log()[1].starts_with("http __test__")) << log()[1];
}

TEST_F(CommandsServerTest, OAuthFlowOutcomesDecideWithoutTouchingTheRegistryOrTheStore) {
  put_bundle("s1", SecretBundle{std::nullopt, {}, {}, sample_creds("stored")});
  // The id "pending" is left out of the map on purpose: the fake reports an unknown flow as not
  // finished.
  live.flows["done"] = sample_creds("flow");
  live.flows["failed"] = SignInFailed{"access denied by user"};
  EXPECT_EQ(test(http(AuthKind::OAuth), SecretsInput{{}, {}, {}, "pending"}, "s1"),
            std::unexpected(std::string(kSignInNotCompleted)));
  EXPECT_EQ(test(http(AuthKind::OAuth), SecretsInput{{}, {}, {}, "failed"}, "s1"),
            std::unexpected(std::string("access denied by user")));
  // The answer is "stdio" for an HTTP transport only because that is the fake's default label.
  EXPECT_EQ(test(http(AuthKind::OAuth), SecretsInput{{}, {}, {}, "done"}, "s1"), CommandResult(R"("stdio")"));
  for (const auto& line : log()) EXPECT_FALSE(line.starts_with("refresh") || line.starts_with("take")) << line;
  const auto lines = log();
  // The line ends with the client id of the credentials used, so " flow" shows that the sign-in's
  // credentials were used and not the stored ones.
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
    return l.starts_with("oauth __test__") && l.ends_with(" flow");
  }));
  // Taking a finished flow would erase it from the map, so both must still be there for a later
  // save to use.
  EXPECT_EQ(live.flows.size(), 2u);
  EXPECT_EQ(secrets_on_disk().at("s1").oauth, sample_creds("stored"));
}

TEST_F(CommandsServerTest, OAuthWithoutAFlowOrStoredCredentialsIsNotAuthorized) {
  EXPECT_EQ(test(http(AuthKind::OAuth)), std::unexpected(std::string(kNotAuthorizedYet)));
  // A bundle that has a bearer token but no OAuth credentials counts the same as no bundle at all.
  put_bundle("s1", SecretBundle{"tok", {}, {}, std::nullopt});
  EXPECT_EQ(test(http(AuthKind::OAuth), {}, "s1"), std::unexpected(std::string(kNotAuthorizedYet)));
  EXPECT_EQ(test(http(AuthKind::OAuth), {}, "not-saved"), std::unexpected(std::string(kNotAuthorizedYet)));
  for (const auto& line : log()) EXPECT_TRUE(line.starts_with("close __test__")) << line;
}

TEST_F(CommandsServerTest, StoredOAuthIsRefreshedAndWrittenBackKeepingTheStoredValues) {
  put_bundle("s1", SecretBundle{"stored-token", {{"X-S", "1"}}, {{"S", "2"}}, sample_creds("old")});
  fake.refreshed = sample_creds("new");
  EXPECT_EQ(test(http(AuthKind::OAuth), SecretsInput{"edited", {{"X-E", "1"}}, {}, {}}, "s1"),
            CommandResult(R"("stdio")"));
  // Only the OAuth part changes. The edited token and header belong to this one test run and must
  // not reach the store.
  EXPECT_EQ(secrets_on_disk().at("s1"), (SecretBundle{"stored-token", {{"X-S", "1"}}, {{"S", "2"}}, sample_creds("new")}));
  const std::string id = test_id();
  // The refresh has to come first, since the connect uses the credentials it returned: "old" goes
  // in and "new" comes out.
  EXPECT_EQ(log(), (std::vector<std::string>{"refresh http://127.0.0.1:9/mcp old",
                                             "oauth " + id + " http://127.0.0.1:9/mcp new", "close " + id}));
}

TEST_F(CommandsServerTest, WriteBackKeepsWhatAnEditOrADeleteDidDuringTheRefresh) {
  put_bundle("s1", SecretBundle{"t", {}, {}, sample_creds("old")});
  fake.refreshed = sample_creds("new");
  // The hook saves an edit while the refresh is under way. The credentials are still those the
  // refresh started from, so they are replaced, while the edited token stays.
  fake.during_refresh = [&] { put_bundle("s1", SecretBundle{"edited", {}, {}, sample_creds("old")}); };
  EXPECT_EQ(test(http(AuthKind::OAuth), {}, "s1"), CommandResult(R"("stdio")"));
  EXPECT_EQ(secrets_on_disk().at("s1"), (SecretBundle{"edited", {}, {}, sample_creds("new")}));

  // This run starts from "new", left by the previous one. The hook stores different credentials
  // meanwhile, so the refreshed result is dropped and the later sign-in stays.
  fake.during_refresh = [&] { put_bundle("s1", SecretBundle{"edited", {}, {}, sample_creds("signed-in-anew")}); };
  EXPECT_EQ(test(http(AuthKind::OAuth), {}, "s1"), CommandResult(R"("stdio")"));
  EXPECT_EQ(secrets_on_disk().at("s1").oauth, sample_creds("signed-in-anew"));

  fake.during_refresh = [&] { ASSERT_TRUE(delete_server_secrets(*state->secrets.lock(), "s1").has_value()); };
  EXPECT_EQ(test(http(AuthKind::OAuth), {}, "s1"), CommandResult(R"("stdio")"));
  EXPECT_FALSE(secrets_on_disk().contains("s1")) << "a deleted server gets no bundle back";
}

TEST_F(CommandsServerTest, RefreshFailuresAreHintedAndStoreFailuresAreNot) {
  put_bundle("s1", SecretBundle{std::nullopt, {}, {}, sample_creds("old")});
  fake.refreshed = std::unexpected(McpError::transport("stored oauth token is unreadable: x"));
  EXPECT_EQ(test(http(AuthKind::OAuth), {}, "s1"), std::unexpected(std::string("transport: stored oauth token is unreadable: x")));
  fake.refreshed = sample_creds("new");
  // Saves are broken inside the refresh, so reading the stored credentials still works and only
  // the write-back fails.
  fake.during_refresh = [&] { break_secret_saves(); };
  auto answer = test(http(AuthKind::OAuth), {}, "s1");
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("failed to store refreshed credentials: io: ")) << answer.error();
  EXPECT_TRUE(log().back().starts_with("close __test__"));
}

TEST_F(CommandsServerTest, TheTestSendsNoWindowEventAndWritesNoStateFile) {
  EXPECT_EQ(test(StdioTransport{"node", {}, {}}), CommandResult(R"("stdio")"));
  for (const auto& line : log()) EXPECT_FALSE(line.starts_with("server-status")) << line;
  EXPECT_FALSE(std::filesystem::exists(state_file));
}

}  // namespace
}  // namespace korvane
