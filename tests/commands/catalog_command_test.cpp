// The catalog command over live child-process servers: the answer, its warnings, a connection
// that closes mid-listing, and the health event that only a complete listing sends.
#include "commands/catalog_command.hpp"
#include "commands/live_server_fixture.hpp"
#include "support/eventually.hpp"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;

class CommandsCatalog : public LiveServerFixture {
 protected:
  void connect_scripted(const std::string& scenario) {
    connect({(test::source_dir() / "tests/catalog/peers/catalog_server.mjs").string(), scenario});
    // The health monitor pings at once and reports it: take that report, so the only health event
    // afterwards is the listing's.
    ASSERT_TRUE(testing::eventually([&] { return !health_events().empty(); }));
    // The tests compare the listing's event with this latency, so a measured value must exist
    // before they go on.
    ASSERT_TRUE(manager->last_latency_ms("srv"));
  }
  // Runs the command to its end on the runtime and returns its answer.
  CommandResult catalog_of(std::string id = "srv") { return test::run_on(runtime, server_catalog(*state, std::move(id))); }
  // Draining consumes the queue, and events of other kinds are dropped. Each call therefore sees
  // only what arrived since the last one, which is how connect_scripted takes the first report out
  // of the way.
  std::vector<McpHealthEvent> health_events() {
    std::vector<McpHealthEvent> out;
    for (auto& event : drain_events()) {
      if (auto* health = std::get_if<McpHealthEvent>(&event)) out.push_back(*health);
    }
    return out;
  }
};

TEST_F(CommandsCatalog, RefusedListsBecomeWarningsInKindOrderAndTheServerIsMarkedSynced) {
  connect_scripted("errors");
  auto answer = catalog_of();
  ASSERT_TRUE(answer) << answer.error();
  const Json catalog = Json::parse(*answer);
  EXPECT_EQ(catalog["resources"], Json::array());
  EXPECT_EQ(catalog["prompts"], Json::array());
  // A list the server refuses does not fail the command: its kind comes back empty with a warning.
  // Error data, when present, follows the message directly as compact JSON in parentheses.
  EXPECT_EQ(catalog["warnings"],
            (Json{{{"kind", "resources"}, {"message", R"x(Mcp error: -32000: resources offline({"after":[1,2],"retry":false}))x"}},
                  {{"kind", "prompts"}, {"message", "Mcp error: -32602: no prompts today"}}}));
  EXPECT_EQ(catalog["perKindTokens"]["prompts"], 0);
  // The parsed comparison cannot see where a member stands. This one pins the raw text, with the
  // warnings as the last member of the answer.
  EXPECT_TRUE(answer->ends_with(R"x("warnings":[{"kind":"resources","message":"Mcp error: -32000: resources offline({\"after\":[1,2],\"retry\":false})"},{"kind":"prompts","message":"Mcp error: -32602: no prompts today"}]})x")) << *answer;
  const auto health = health_events();
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(health[0].server_id, "srv");
  // The event repeats the latency already known from the ping.
  EXPECT_EQ(health[0].latency_ms, manager->last_latency_ms("srv"));
  EXPECT_GT(health[0].last_synced_ms, 0u);
}

TEST_F(CommandsCatalog, ListsAServerWithoutSomeKindsWithoutWarnings) {
  connect_scripted("tools-only");
  auto answer = catalog_of();
  ASSERT_TRUE(answer) << answer.error();
  const Json catalog = Json::parse(*answer);
  // Without warnings the member is absent, not an empty array.
  EXPECT_FALSE(catalog.contains("warnings"));
  EXPECT_EQ(catalog["tools"].size(), 1u);
  // With a single tool, the total, the tools' sum and that tool's own count must all be the same
  // number.
  EXPECT_EQ(catalog["totalTokens"], catalog["perKindTokens"]["tools"]);
  EXPECT_EQ(catalog["totalTokens"], catalog["tools"][0]["tokens"]);
}

TEST_F(CommandsCatalog, AConnectionClosingMidListingFailsTheCommandWithoutAHealthEvent) {
  connect_scripted("close-in-templates");
  auto answer = catalog_of();
  ASSERT_FALSE(answer);
  // Unlike a refused list, a lost connection fails the whole command, and nothing listed before it
  // is returned.
  EXPECT_EQ(answer.error(), "protocol: Transport closed: the server closed its output");
  EXPECT_TRUE(health_events().empty());
}

TEST_F(CommandsCatalog, AnIdWithoutALiveConnectionIsNotConnected) {
  // The trailing space has to come back in the error, so the id is neither trimmed nor normalised.
  auto answer = catalog_of("Nobody ");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "not connected: Nobody ");
  EXPECT_TRUE(health_events().empty());
}

}  // namespace
}  // namespace korvane::testing
