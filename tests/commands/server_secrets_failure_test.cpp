/*
 * Makes storage fail under the server commands and checks what is left in memory, in the state
 * file, in the secret store and in the log. A test brings the stores to a known state, then breaks
 * secret saves, holds the secrets lock or uses up the descriptors, runs a command and compares.
 * The rule behind the checks is that a command which answers an error leaves both the server list
 * and the stored secrets as they were. The fake live side reports through the fixture's log, so an
 * empty log means that it had nothing to report.
 */
#include <future>
#include <thread>

#include "commands/commands_fixture.hpp"
#include "commands/fake_live_side.hpp"
#include "commands/server_commands.hpp"
#include "platform/descriptors_used_up.hpp"
#include "telemetry/logging.hpp"

namespace korvane {
namespace {

using testing::kFailedSave;

// Adding and updating share this text: a fixed prefix, then the injected save error unchanged.
// Deleting has a prefix of its own, spelled out where it is expected.
const std::string kSecretFailure = "failed to store secrets: " + std::string(kFailedSave);

class CommandsServerSecretFailures : public testing::CommandsFixture {
 protected:
  // The callback captures this, which works because the base fixture is built before this member
  // and destroyed after it.
  testing::FakeLiveSide live{[this](std::string line) { record(std::move(line)); }};
};

TEST_F(CommandsServerSecretFailures, AFailedSecretWriteTakesTheNewServerOutAgain) {
  preload([&](AppData& d) { d.servers = {ServerConfig{"s0", "Kept", StdioTransport{"node", {}, {}}}}; });
  // Gives the byte comparison below a state file that already holds s0.
  ASSERT_TRUE(save_app_data(state_file, data_in_memory()));
  const std::string state_before = testing::read_file(state_file);
  live.flows["f"] = testing::sample_creds("c");
  break_secret_saves();
  EXPECT_EQ(run(server_add(*state, live, "S", StdioTransport{"npx", {}, {}}, SecretsInput{"t", {}, {}, "f"})),
            std::unexpected(kSecretFailure));
  const std::vector<ServerConfig> kept{ServerConfig{"s0", "Kept", StdioTransport{"node", {}, {}}}};
  EXPECT_EQ(data_in_memory().servers, kept);
  EXPECT_EQ(testing::read_file(state_file), state_before) << "the state file is not written at all";
  // The finished sign-in has to outlive the failed add, or a second try with the same flow id
  // would find nothing.
  EXPECT_TRUE(live.flows.contains("f"));
  EXPECT_TRUE(log().empty()) << "no routes follow a failed add";
}

TEST_F(CommandsServerSecretFailures, AFailedSecretWriteRestoresTheEditedServer) {
  const ServerConfig before{"s1", "Before", HttpTransport{"https://a.test/mcp", AuthKind::Bearer, {}, {}}};
  preload([&](AppData& d) { d.servers = {before}; });
  ASSERT_TRUE(save_app_data(state_file, data_in_memory()));
  ASSERT_TRUE(put_server_secrets(*state->secrets.lock(), "s1", SecretBundle{"old", {}, {}, std::nullopt}));
  break_secret_saves();
  // Same id, so this edits s1; name, URL and auth kind all differ, so any part of the edit left
  // behind breaks the comparisons below.
  const ServerConfig after{"s1", "After", HttpTransport{"https://b.test/mcp", AuthKind::None, {}, {}}};
  EXPECT_EQ(run(server_update(*state, *shell, live, after, SecretsInput{})), std::unexpected(kSecretFailure));
  EXPECT_EQ(data_in_memory().servers, std::vector<ServerConfig>{before});
  // Passes whether the update never reached the file or wrote it and then put the old entry back;
  // only the outcome counts.
  EXPECT_EQ(data_on_disk().servers, std::vector<ServerConfig>{before});
  mend_secret_saves();
  EXPECT_EQ(secrets_on_disk().at("s1").bearer_token, "old");
  EXPECT_TRUE(log().empty()) << "the connection stays as it was";
}

// A change of a server and its secrets takes the secrets lock before anything else: while
// another command holds it, the change has written nothing and holds no lock the window's quick
// commands need. A failed removal of a deleted server's secrets refuses the delete and is logged.
TEST_F(CommandsServerSecretFailures, AChangeWaitsForTheSecretsLockAndARefusedDeleteIsLogged) {
  // Declared before the log guard, so the folder is destroyed after it and logging never outlives
  // its directory.
  testing::TempFolder log_folder;
  LoggingOptions options;
  options.filter_expression = "info";
  LogGuard logging = init_logging(log_folder.path(), options);

  // Held through a pointer so that reset() can release the lock in the middle of the test, on the
  // thread that took it.
  auto secrets_held = std::make_unique<Guarded<SecretStore>::Access>(state->secrets.lock());
  auto result = boost::asio::co_spawn(
      io, server_add(*state, live, "S", StdioTransport{"npx", {}, {}}, SecretsInput{}), boost::asio::use_future);
  // The context runs on a second thread because this one must stay free to inspect the state and
  // release the lock while the add waits.
  std::thread runner([&] { io.run(); });
  // Time for an add that ignored the lock to write something. A thread that starts late cannot
  // fail the checks that follow.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_FALSE(std::filesystem::exists(state_file));
  EXPECT_TRUE(data_in_memory().servers.empty()) << "the data lock is free while the add waits";
  // Must come before get(): the add cannot finish while the lock is held, so the two would wait
  // for each other.
  secrets_held.reset();
  auto added = result.get();
  // Joined before the first ASSERT, since an early return with a joinable std::thread would
  // terminate the process.
  runner.join();
  ASSERT_TRUE(added) << added.error();
  const std::string id = Json::parse(*added)["id"];
  EXPECT_EQ(data_on_disk().servers.size(), 1u);
  EXPECT_TRUE(secrets_on_disk().contains(id));

  break_secret_saves();
  EXPECT_EQ(run(server_delete(*state, *shell, live, id)),
            std::unexpected("failed to remove secrets: " + std::string(kFailedSave)));
  EXPECT_EQ(data_in_memory().servers.size(), 1u);
  EXPECT_EQ(data_on_disk().servers.size(), 1u);
  mend_secret_saves();
  EXPECT_TRUE(secrets_on_disk().contains(id));

  // Flushed first so that the events are in the folder when it is read.
  logging.flush();
  const auto refusals = testing::logged_events(log_folder.path(), "failed to remove secrets");
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0]["level"], "WARN");
  EXPECT_EQ(refusals[0]["fields"]["server_id"], id);
  // The event carries the bare cause; the prefix seen in the command's answer is not repeated in
  // this field.
  EXPECT_EQ(refusals[0]["fields"]["error"], kFailedSave);
}

// A process out of descriptors (very many proxy connections, say) cannot read the state file or
// the secret store. The commands answer that, and neither file is set aside or written, so a
// restart finds every server and its token.
TEST_F(CommandsServerSecretFailures, WithoutFreeDescriptorsAddAndSecretsAnswerTheErrorAndKeepBothFiles) {
  auto kept = run(server_add(*state, live, "Kept", StdioTransport{"node", {}, {}}, SecretsInput{"t", {}, {}, {}}));
  ASSERT_TRUE(kept) << kept.error();
  const std::string id = Json::parse(*kept)["id"];
  const std::string state_before = testing::read_file(state_file);
  const std::string secrets_before = testing::read_file(dir / "secrets.enc");

  // Declared outside the block so that the answers can be checked once descriptors are free again;
  // the checks read files themselves.
  CommandResult added;
  CommandResult secrets;
  {
    testing::DescriptorsUsedUp used_up;
    added = run(server_add(*state, live, "New", StdioTransport{"npx", {}, {}}, SecretsInput{"u", {}, {}, {}}));
    secrets = server_secrets(*state, id);
  }
  // Error 24 is EMFILE on Linux, the limit on open files of one process.
  const std::string reason = "io: Too many open files (os error 24)";
  EXPECT_EQ(added, std::unexpected(reason));
  EXPECT_EQ(secrets, std::unexpected(reason));
  EXPECT_EQ(data_in_memory().servers.size(), 1u);
  EXPECT_EQ(testing::read_file(state_file), state_before);
  EXPECT_EQ(testing::read_file(dir / "secrets.enc"), secrets_before);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().string().find(".bak") != std::string::npos) << entry.path();
  }

  // What a restart would load.
  EXPECT_EQ(load_app_data(state_file).value().servers, data_in_memory().servers);
  // Asked of the same state object: the earlier failure must not stick once files can be opened,
  // and the token is still "t", not the "u" of the refused add.
  auto again = server_secrets(*state, id);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(Json::parse(*again)["bearerToken"], "t");
}

}  // namespace
}  // namespace korvane
