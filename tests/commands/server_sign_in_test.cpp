/*
 * Follows a finished sign-in flow from the registry into a saved server, with requests sent
 * through the dispatcher as JSON. The helpers put an outcome into the registry and look it up
 * again, each by running a coroutine to its end on the fixture's context. Together the tests fix
 * when a flow is used up: by a successful save or by a sign-in that itself failed, but not by a
 * save that failed.
 */
#include "commands/commands_fixture.hpp"
#include "commands/fake_live_side.hpp"

namespace korvane {
namespace {

using testing::kFailedSave;

// Saves through the dispatcher that name a flow of the application's own registry.
class CommandsServerSignIns : public testing::CommandsFixture {
 protected:
  // Registers the flow before recording its outcome, and expects the recording to report success.
  void finish_flow(const std::string& id, OAuthOutcome outcome) {
    auto flows = state->oauth_flows;
    auto recorded = boost::asio::co_spawn(
        io,
        [flows, id, outcome]() -> boost::asio::awaitable<bool> {
          co_await register_oauth_flow(*flows, id);
          co_return co_await record_oauth_outcome(*flows, id, outcome);
        },
        boost::asio::use_future);
    // A context that has run out of work stays stopped; without restart() the next run() would
    // return at once and get() would block forever.
    io.restart();
    io.run();
    // A failed ASSERT leaves only this helper, so the calling test would still go on.
    ASSERT_TRUE(recorded.get());
  }
  // Looks without taking: after this call the flow can still be used by an add. No value means
  // that the registry has no such flow.
  std::optional<OAuthOutcome> registered(const std::string& id) {
    auto found = boost::asio::co_spawn(io, inspect_oauth_flow(*state->oauth_flows, id), boost::asio::use_future);
    io.restart();
    io.run();
    return found.get();
  }
  static Json add_with_flow(const std::string& flow) {
    return Json{{"name", "Remote"},
                {"transport", {{"transport", "http"}, {"url", "https://a.test/mcp"}, {"auth", "oauth"}}},
                {"secrets", {{"oauthFlowId", flow}}}};
  }
};

TEST_F(CommandsServerSignIns, AFailedSaveLeavesTheFinishedFlowForTheNextTry) {
  finish_flow("f", testing::sample_creds("c"));
  break_state_saves();
  EXPECT_EQ(invoke("server_add", add_with_flow("f")), "err:" + std::string(kFailedSave));
  EXPECT_EQ(registered("f"), OAuthOutcome(testing::sample_creds("c")));
  mend_state_saves();

  const std::string id = answer("server_add", add_with_flow("f"))["id"];
  EXPECT_FALSE(registered("f").has_value());
  EXPECT_EQ(secrets_on_disk().at(id).oauth, testing::sample_creds("c"));
  // The successful add used the flow up, so naming it a second time is answered as an unfinished
  // sign-in.
  EXPECT_EQ(invoke("server_add", add_with_flow("f")),
            "err:authorization not completed \xE2\x80\x94 finish the sign-in in the browser first");
}

TEST_F(CommandsServerSignIns, AFailedFlowIsRemovedWithItsMessage) {
  finish_flow("f", std::unexpected(std::string("authorization timed out \xE2\x80\x94 try again")));
  EXPECT_EQ(invoke("server_add", add_with_flow("f")),
            "err:authorization not completed: authorization timed out \xE2\x80\x94 try again");
  // Unlike after a failed save, the flow is gone although the add was refused.
  EXPECT_FALSE(registered("f").has_value());
  EXPECT_TRUE(data_in_memory().servers.empty());
}

}  // namespace
}  // namespace korvane
