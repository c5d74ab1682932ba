// The harness as the integration tests drive it: answers by id, events in order, clean exit.
#include "integration/integration_support.hpp"

namespace korvane::integration {
namespace {

TEST_F(IntegrationTest, HarnessAnswersWhileRunningAndExitsAtTheEndOfItsInput) {
  auto& session = harness();
  EXPECT_EQ(ok_value(session.call("app_info"))["platform"], "linux");
  const std::string id = add_stdio_server("Local", "node", {"server.js"});
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(err_text(session.call("Command_nope")), "Command Command_nope not found");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_TRUE(std::filesystem::exists(session.data_dir() / "app_state.json"));

  restart_harness();
  EXPECT_EQ(ok_value(harness().call("servers_list"))[0]["id"], id);
}

}  // namespace
}  // namespace korvane::integration
