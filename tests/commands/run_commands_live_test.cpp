// Tool runs on a live connection to the everything server, at the connection manager's level: the
// run token's progress reaches the window's events but not the proxy's clients (through the
// manager's hooks), cancellation ends the call at once, and the run is released.
#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "commands/live_server_fixture.hpp"
#include "commands/tool_run_commands.hpp"
#include "support/eventually.hpp"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;

class CommandsToolCallLive : public LiveServerFixture {
 protected:
  void SetUp() override {
    LiveServerFixture::SetUp();
    manager->set_client_hooks(sink);
    connect({test::everything_server().string(), "stdio"});
  }

  std::future<CommandResult> start_tool_call(std::string tool, std::string args, std::string run_token) {
    return boost::asio::co_spawn(runtime.executor(),
                                 tool_call(*state, "srv", std::move(tool), std::move(args), std::move(run_token)),
                                 boost::asio::use_future);
  }
  CommandResult cancel(std::string run_token) { return test::run_on(runtime, run_cancel(*state, std::move(run_token))); }

  // The progress events of `token` seen so far (other events are kept aside).
  std::vector<McpProgressEvent> progress_of(const std::string& token) {
    for (auto& event : drain_events()) {
      if (auto* p = std::get_if<McpProgressEvent>(&event)) progress_.push_back(*p);
    }
    std::vector<McpProgressEvent> out;
    for (const auto& p : progress_) {
      if (p.token == token) out.push_back(p);
    }
    return out;
  }
  bool wait_for_progress(const std::string& token, std::size_t count, std::chrono::milliseconds limit = 10s) {
    return eventually([&] { return progress_of(token).size() >= count; }, limit);
  }
  std::size_t sink_progress_count() {
    std::lock_guard lock(sink->mutex);
    return sink->progresses.size();
  }

  std::shared_ptr<test::RecordingHooks> sink = std::make_shared<test::RecordingHooks>();

 private:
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
  // Each notification is handled on a task of its own, so they may land in any order.
  std::vector<double> steps;
  for (const auto& p : progress) {
    EXPECT_EQ(p.server_id, "srv");
    EXPECT_EQ(p.total, 3.0);
    steps.push_back(p.progress);
  }
  std::ranges::sort(steps);
  EXPECT_EQ(steps, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(sink_progress_count(), 0u);

  // The same progress for a token that is not one of the application's own goes to the clients.
  auto peer = test::run_on(runtime, manager->get_peer("srv"));
  ASSERT_TRUE(peer);
  auto foreign = test::run_on(runtime, peer->request("tools/call", Json{{"name", "trigger-long-running-operation"},
                                                                  {"arguments", {{"duration", 0.1}, {"steps", 1}}},
                                                                  {"_meta", {{"progressToken", "foreign"}}}}));
  ASSERT_TRUE(foreign) << foreign.error().message();
  ASSERT_TRUE(wait_for_progress("foreign", 1));
  eventually([&] { return sink_progress_count() != 0; });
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

using CommandsToolCallEnded = LiveServerFixture;

// A run whose server ends the connection instead of answering tells the window what ended it.
TEST_F(CommandsToolCallEnded, TheAnswerCarriesWhatEndedTheConnection) {
  struct Case {
    const char* tool;
    const char* error;
  };
  const Case cases[] = {
      {"long_line", "protocol: Transport closed: the server sent a line longer than 300000 bytes"},
      {"exit", "protocol: Transport closed: the server closed its output"},
  };
  StdioConnectOptions options;
  options.stdio.limits.max_line_bytes = 300000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    connect({test::peer_script("raw_server.mjs").string(), "ends-in-calls"}, options);
    auto answer = test::run_on(runtime, tool_call(*state, "srv", c.tool, "{}", std::string("run-") + c.tool));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_FALSE(manager->is_run_token(std::string("run-") + c.tool));
    test::run_on(runtime, manager->close_connection("srv"));
  }
}

}  // namespace
}  // namespace korvane::testing
