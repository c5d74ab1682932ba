// An edit holds the secrets lock from its read of the stored secrets to its write, with the data
// lock under it; what other commands did to the same server before it got the lock must survive.
#include <future>
#include <thread>

#include "commands/commands_fixture.hpp"
#include "commands/fake_live_side.hpp"
#include "commands/server_commands.hpp"

namespace korvane {
namespace {

using testing::sample_creds;

class CommandsServerUpdateRaces : public testing::CommandsFixture {
 protected:
  testing::FakeLiveSide live{[this](std::string line) { record(std::move(line)); }};
  const ServerConfig before{"s1", "Before", HttpTransport{"https://a.test/mcp", AuthKind::OAuth, {}, {}}};
  const ServerConfig after{"s1", "After", HttpTransport{"https://a.test/mcp", AuthKind::OAuth, {}, {}}};

  void SetUp() override {
    preload([&](AppData& d) { d.servers = {before}; });
    ASSERT_TRUE(put_server_secrets(*state->secrets.lock(), "s1", SecretBundle{"old", {}, {}, sample_creds("issued")}));
  }

  bool saved_edit() {
    if (!std::filesystem::exists(state_file)) return false;
    auto saved = read_state_file(state_file);
    return saved && !saved->servers.empty() && saved->servers.front().name == "After";
  }

  // Runs the edit until it waits for the secrets lock, then runs `meanwhile` with that lock held,
  // lets the edit go on and gives its answer.
  template <class Meanwhile>
  CommandResult update_with(Meanwhile meanwhile) {
    auto secrets_held = std::make_unique<Guarded<SecretStore>::Access>(state->secrets.lock());
    auto result = boost::asio::co_spawn(io, server_update(*state, *shell, live, after, SecretsInput{"new", {}, {}, {}}),
                                        boost::asio::use_future);
    std::thread runner([&] { io.run(); });
    // Time for an edit that would read or write anything before it holds the secrets lock to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(saved_edit()) << "the edit must not save the state file before it holds the secrets lock";
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    {
      // The edit waits with the data lock free, so the window's quick commands are not held up.
      auto data = state->data.lock();
      EXPECT_EQ(data->servers, std::vector<ServerConfig>{before});
    }
    meanwhile(**secrets_held);
    secrets_held.reset();
    auto answer = result.get();
    runner.join();
    return answer;
  }
};

TEST_F(CommandsServerUpdateRaces, TokensRefreshedMeanwhileAreKept) {
  auto answer = update_with([&](SecretStore& store) {
    // A connect refreshed the tokens and wrote them back.
    ASSERT_TRUE(put_server_secrets(store, "s1", SecretBundle{"old", {}, {}, sample_creds("refreshed")}));
  });
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(secrets_on_disk().at("s1"), (SecretBundle{"new", {}, {}, sample_creds("refreshed")}));
}

TEST_F(CommandsServerUpdateRaces, AServerDeletedMeanwhileDoesNotGetItsSecretsBack) {
  auto answer = update_with([&](SecretStore& store) {
    // A delete took the server out and removed its secrets.
    {
      auto data = state->data.lock();
      data->servers.clear();
    }
    ASSERT_TRUE(delete_server_secrets(store, "s1"));
  });
  EXPECT_EQ(answer, std::unexpected(std::string("unknown server")));
  EXPECT_FALSE(secrets_on_disk().contains("s1"));
  EXPECT_TRUE(data_in_memory().servers.empty());
  EXPECT_TRUE(log().empty()) << "the delete has already ended the connection and reported it";
}

}  // namespace
}  // namespace korvane
