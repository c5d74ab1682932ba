// Tool runs on a live connection to the everything server, at the connection manager's level: the
// run token's progress reaches the window's events but not the proxy's clients (through the
// manager's downstream sink), cancellation ends the call at once, and the run is released.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/app_state.hpp"
#include "commands/tool_run_commands.hpp"
#include "mcp/manager.hpp"
#include "mcp/mcp_test_support.hpp"
#include "mcp/stdio_connect.hpp"
#include "oauth/oauth_flows.hpp"
#include "platform/temp_folder.hpp"
#include "proxy/proxy_state.hpp"
#include "secrets/sealed_file.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

class CommandsToolCallLive : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [sender, receiver] = make_unbounded_channel<McpEvent>(runtime.executor());
    manager->set_event_sender(std::move(sender));
    events_ = std::move(receiver);
    manager->set_downstream_sink(sink);
    auto connected = run_on(runtime, connect_stdio(manager, "srv", node_program(),
                                                   {everything_server().string(), "stdio"}, {}));
    ASSERT_TRUE(connected) << connected.error().to_string();
  }
  void TearDown() override { run_on(runtime, manager->close_connection("srv")); }

  std::future<CommandResult> start_tool_call(std::string tool, std::string args, std::string run_token) {
    return asio::co_spawn(runtime.executor(), tool_call(*state, "srv", std::move(tool), std::move(args), std::move(run_token)),
                          asio::use_future);
  }
  CommandResult cancel(std::string run_token) { return run_on(runtime, run_cancel(*state, std::move(run_token))); }

  // The progress events of `token` seen so far (other events are kept aside).
  std::vector<McpProgressEvent> progress_of(const std::string& token) {
    while (auto event = events_.try_recv()) {
      if (auto* p = std::get_if<McpProgressEvent>(&*event)) progress_.push_back(*p);
    }
    std::vector<McpProgressEvent> out;
    for (const auto& p : progress_) {
      if (p.token == token) out.push_back(p);
    }
    return out;
  }
  bool wait_for_progress(const std::string& token, std::size_t count, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (progress_of(token).size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  std::size_t sink_progress_count() {
    std::lock_guard lock(sink->mutex);
    return sink->progresses.size();
  }

  Runtime runtime{4};
  testing::TempFolder temp;
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>(
      manager, std::make_shared<OAuthFlows>(runtime.executor()), std::make_shared<ProxyState>(runtime.executor()),
      temp / "app_state.json", AppData{}, SecretStore{temp / "secrets.enc", MasterKeys{random_master_key(), std::nullopt}});

 private:
  ChannelReceiver<McpEvent> events_;
  std::vector<McpProgressEvent> progress_;
};

TEST_F(CommandsToolCallLive, ARunsProgressReachesTheWindowButNotTheProxysClients) {
  auto call = start_tool_call("trigger-long-running-operation", R"({"duration": 0.6, "steps": 3})", "run-A");
  ASSERT_TRUE(wait_for_progress("run-A", 1));
  EXPECT_TRUE(manager->is_run_token("run-A"));
  EXPECT_TRUE(manager->is_own_progress_token("run-A"));

  ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
  auto answer = call.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(Json::parse(*answer)["content"][0]["text"], "Long running operation completed. Duration: 0.6 seconds, Steps: 3.");
  EXPECT_FALSE(manager->is_run_token("run-A"));
  EXPECT_FALSE(manager->is_own_progress_token("run-A"));

  const auto progress = progress_of("run-A");
  ASSERT_EQ(progress.size(), 3u);
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].server_id, "srv");
    EXPECT_EQ(progress[i].progress, static_cast<double>(i + 1));
    EXPECT_EQ(progress[i].total, 3.0);
  }
  EXPECT_EQ(sink_progress_count(), 0u);

  // The same progress for a token that is not one of the application's own goes to the clients.
  auto peer = run_on(runtime, manager->get_peer("srv"));
  ASSERT_TRUE(peer);
  auto foreign = run_on(runtime, peer->request("tools/call", Json{{"name", "trigger-long-running-operation"},
                                                                  {"arguments", {{"duration", 0.1}, {"steps", 1}}},
                                                                  {"_meta", {{"progressToken", "foreign"}}}}));
  ASSERT_TRUE(foreign) << foreign.error().message();
  ASSERT_TRUE(wait_for_progress("foreign", 1));
  for (int i = 0; i < 200 && sink_progress_count() == 0; ++i) std::this_thread::sleep_for(5ms);
  std::lock_guard lock(sink->mutex);
  ASSERT_EQ(sink->progresses.size(), 1u);
  EXPECT_EQ(sink->progresses[0]["progressToken"], "foreign");
}

TEST_F(CommandsToolCallLive, CancelInMidRunEndsTheCallAtOnceAndReleasesTheRun) {
  auto call = start_tool_call("trigger-long-running-operation", R"({"duration": 30, "steps": 60})", "run-B");
  ASSERT_TRUE(wait_for_progress("run-B", 1));
  const auto cancelled_at = std::chrono::steady_clock::now();
  auto cancelled = cancel("run-B");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "null");
  ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - cancelled_at;
  auto answer = call.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "protocol: task cancelled for reason cancelled by user");
  EXPECT_LT(took, 2s);
  EXPECT_FALSE(manager->is_run_token("run-B"));
  EXPECT_FALSE(manager->is_own_progress_token("run-B"));
  // A second cancel of the ended run sends nothing and still answers null.
  EXPECT_EQ(cancel("run-B").value_or("?"), "null");

  // The connection serves the next call as before.
  auto echo = start_tool_call("echo", R"({"message": "still here"})", "run-C");
  ASSERT_EQ(echo.wait_for(20s), std::future_status::ready);
  auto echoed = echo.get();
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(Json::parse(*echoed)["content"][0]["text"], "Echo: still here");
}

TEST_F(CommandsToolCallLive, TheFirstOfTwoCallsWithOneTokenToEndReleasesItForBoth) {
  auto longer = start_tool_call("trigger-long-running-operation", R"({"duration": 1.5, "steps": 1})", "dup");
  auto shorter = start_tool_call("trigger-long-running-operation", R"({"duration": 0.1, "steps": 1})", "dup");
  ASSERT_EQ(shorter.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(shorter.get());
  EXPECT_FALSE(manager->is_run_token("dup"));
  EXPECT_FALSE(manager->is_own_progress_token("dup"));
  EXPECT_EQ(longer.wait_for(0s), std::future_status::timeout);
  ASSERT_EQ(longer.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(longer.get());
}

}  // namespace
}  // namespace korvane
