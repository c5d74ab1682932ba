// The everything server over each transport, the same cases for both: a tool call's progress
// reaches the window, and a call cancelled once it reported progress fails at once while the
// connection goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "http_test_support.hpp"
#include "mcp_client/stdio_connect.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

struct TransportCase {
  const char* name;
  bool over_http;
  // How soon a cancelled call has failed; the HTTP one ends its POST stream through the server.
  std::chrono::milliseconds cancel_limit;
};

class EverythingOverEachTransport : public HttpTransportFixture, public ::testing::WithParamInterface<TransportCase> {
 protected:
  // Null, with a failure, when the server does not start or the connect fails.
  std::shared_ptr<McpClientService> connect_everything() {
    if (GetParam().over_http) return serve_and_connect({everything_server().string(), "streamableHttp"});
    auto outcome =
        run_on(runtime, connect_stdio_service(manager, "srv", "node", {everything_server().string(), "stdio"}, {}));
    if (outcome) return *outcome;
    ADD_FAILURE() << outcome.error().to_string();
    return nullptr;
  }
};

TEST_P(EverythingOverEachTransport, ToolCallProgressReachesTheWindow) {
  auto service = connect_everything();
  ASSERT_TRUE(service);
  auto peer = service->peer();
  auto call = run_on(runtime, peer.request("tools/call", tool_call("trigger-long-running-operation",
                                                                    {{"duration", 0.3}, {"steps", 3}}, "run-1")));
  ASSERT_TRUE(call) << call.error().message();
  // Each notification is handled on a task of its own, so the steps may land in any order.
  std::vector<double> steps;
  for (int step = 1; step <= 3; ++step) {
    auto progress = next_progress();
    ASSERT_TRUE(progress) << "step " << step;
    EXPECT_EQ(progress->server_id, "srv");
    EXPECT_EQ(progress->token, "run-1");
    EXPECT_EQ(progress->total, 3.0);
    steps.push_back(progress->progress);
  }
  std::ranges::sort(steps);
  EXPECT_EQ(steps, (std::vector<double>{1, 2, 3}));
  run_on(runtime, service->cancel_and_wait());
}

// Left alone, the call would run for 30 s.
TEST_P(EverythingOverEachTransport, ACancelledCallFailsAtOnceAndTheConnectionGoesOn) {
  auto service = connect_everything();
  ASSERT_TRUE(service);
  auto peer = service->peer();
  auto pending = call_on(runtime, [&] {
    return peer.start_request("tools/call",
                              tool_call("trigger-long-running-operation", {{"duration", 30}, {"steps", 60}}, "run-2"));
  });
  ASSERT_TRUE(next_progress());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_on(runtime, peer.cancel_request(pending.id(), "cancelled by user")));
  auto outcome = run_on(runtime, pending.response());
  EXPECT_LT(std::chrono::steady_clock::now() - before, GetParam().cancel_limit) << "the call ran on instead of ending";
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "task cancelled for reason cancelled by user");
  auto ping = run_on(runtime, peer.request("ping", Json::object(), RequestOptions{std::chrono::seconds(5)}));
  EXPECT_TRUE(ping) << ping.error().message();
  run_on(runtime, service->cancel_and_wait());
}

INSTANTIATE_TEST_SUITE_P(Transports, EverythingOverEachTransport,
                         ::testing::Values(TransportCase{"Stdio", false, 1s}, TransportCase{"StreamableHttp", true, 10s}),
                         [](const ::testing::TestParamInfo<TransportCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane
