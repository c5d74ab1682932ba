// What our streamable HTTP sessions hold for a client that does not take it, against real
// sockets: an event stream whose client stops reading is ended once its bound is passed, and
// the client resumes it after the last event it saw.
#include <gtest/gtest.h>

#include "mcp_server/byte_budget.hpp"
#include "mcp/http_server_test_support.hpp"
#include "mcp/mcp_test_support.hpp"
#include "support/eventually.hpp"
#include "support/raw_http.hpp"
#include "support/raw_mcp.hpp"

namespace korvane {
namespace {

using namespace korvane::test;
using namespace std::chrono_literals;
using testing::eventually_in_task;
using testing::RawHttpConnection;

// The id of the last event that arrived whole ("{stream}-{event}"), empty when none did.
std::string last_whole_event_id(const std::string& received) {
  for (std::size_t at = received.rfind("id: "); at != std::string::npos && at > 0; at = received.rfind("id: ", at - 1)) {
    if (received.find("\n\n", at) == std::string::npos) continue;
    return received.substr(at + 4, received.find('\n', at) - at - 4);
  }
  return {};
}

std::string next_event_id(const std::string& id) {
  const std::size_t dash = id.find('-');
  return id.substr(0, dash + 1) + std::to_string(std::stoull(id.substr(dash + 1)) + 1);
}

constexpr std::size_t kStreamBound = 64 * 1024;

class McpHttpServerBacklogTest : public ::testing::Test {
 protected:
  void SetUp() override { port = serve_on_loopback(runtime, service, shutdown); }
  void TearDown() override {
    call_on(runtime, [&] { shutdown.cancel(); });
  }

  StreamableHttpServerConfig bounded() {
    StreamableHttpServerConfig config{.shutdown = shutdown};
    config.session_limits.max_stream_backlog_bytes = kStreamBound;
    config.session_limits.shared = budget;
    return config;
  }

  Runtime runtime;
  CancellationToken shutdown{runtime.executor()};
  std::shared_ptr<RememberingHandler> handler = std::make_shared<RememberingHandler>();
  // Far above what one stream may hold: only the stream's own bound counts here.
  std::shared_ptr<ByteBudget> budget = std::make_shared<ByteBudget>(256 * 1024 * 1024);
  StreamableHttpService service{runtime.executor(), [this] { return handler; }, bounded()};
  int port = 0;
};

TEST_F(McpHttpServerBacklogTest, AStreamWhoseClientDoesNotReadEndsAtItsBoundAndResumes) {
  const std::string session = testing::raw_mcp_initialize(port, "/mcp", "stalled");
  ASSERT_FALSE(session.empty());
  const PeerHandle server = handler->take_newest();
  ASSERT_TRUE(server);
  RawHttpConnection stalled(port, 4096);
  ASSERT_TRUE(stalled.send(testing::raw_mcp_head("GET", "/mcp", session)));
  ASSERT_TRUE(run_on(runtime, eventually_in_task([&] { return server.is_reachable(); })));

  // The server logs while the client reads nothing, until the session lets the stream go. The
  // sockets' own buffers take a few MB first.
  const int sent = log_while_reachable(runtime, server, 40'000);
  ASSERT_FALSE(call_on(runtime, [&] { return server.is_reachable(); }))
      << "the stream still takes events after " << sent << " notifications";
  // What waited for the stream never passed its bound; the rest of the last batch waits for
  // the resume on top of it.
  EXPECT_LE(budget->peak(), kStreamBound + kLogBatch * kLoggedEventBytes);

  // The response ends unfinished, without its last chunk, and the connection with it.
  const auto received = stalled.read_to_close(10s);
  ASSERT_TRUE(received) << "the connection stayed open";
  EXPECT_EQ(testing::response_status(*received), 200);
  EXPECT_FALSE(received->ends_with("0\r\n\r\n"));
  const std::string last_seen = last_whole_event_id(*received);
  ASSERT_FALSE(last_seen.empty());

  // The resume carries on with the event after the last one the client saw.
  RawHttpConnection resumed(port);
  ASSERT_TRUE(resumed.send(testing::raw_mcp_head("GET", "/mcp", session, "Last-Event-ID: " + last_seen + "\r\n")));
  EXPECT_TRUE(resumed.received("id: " + next_event_id(last_seen) + "\nevent: message\n", 10s));
  EXPECT_TRUE(run_on(runtime, eventually_in_task([&] { return server.is_reachable(); })));
}

}  // namespace
}  // namespace korvane
