// The proxy's downstream sessions on real sockets: clients that vanish without a DELETE while the
// upstream servers broadcast, and the client list after a session ends, however it ends.
#include <gtest/gtest.h>

#include <algorithm>

#include "mcp_server/byte_budget.hpp"
#include "mcp_client/manager.hpp"
#include "proxy/downstream_registry.hpp"
#include "proxy/proxy_lifecycle.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy_test_support.hpp"
#include "support/eventually.hpp"
#include "support/raw_http.hpp"
#include "support/raw_mcp.hpp"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;

class ProxySessions : public ::testing::Test {
 protected:
  void TearDown() override { run_on(runtime, stop_proxy(proxy)); }

  void start(StreamableHttpServerConfig services) {
    ProxyConfig config;
    config.auth = "none";
    config.port = 0;
    ProxyListenerOptions options;
    options.services = std::move(services);
    auto started = run_on(runtime, start_proxy(proxy, mcp, {config, {}}, {}, std::move(options)));
    ASSERT_TRUE(started) << started.error();
    port = get_proxy_address(*proxy).value_or(ProxyAddress{}).port;
  }
  std::vector<std::string> listed() const { return list_downstream_clients(*proxy); }

  Runtime runtime;
  std::shared_ptr<ProxyState> proxy = std::make_shared<ProxyState>(runtime.executor());
  std::shared_ptr<McpManager> mcp = std::make_shared<McpManager>();
  int port = 0;
};

// A logging message of the upstream servers, about 10 KB.
DownstreamNotification log_message(int number) {
  return DownstreamLoggingMessage{Json{{"level", "info"}, {"data", std::to_string(number) + std::string(10'000, 'x')}}};
}

TEST_F(ProxySessions, VanishedClientsAreEndedOnceTheirQueuesMeetTheirBounds) {
  constexpr int kClients = 20;
  constexpr std::size_t kMessageBytes = 10'200;  // one notification, as it waits
  struct Case {
    const char* name;
    std::size_t per_session;
    std::size_t shared;
    std::size_t most_held;  // what all sessions together may hold at the worst moment
  } cases[] = {
      // Each session ends when its own bound is met.
      {"own bound", 64 * 1024, 64 * 1024 * 1024, kClients * 64 * 1024},
      // Together they may hold no more than the shared bound, beyond each one's first message.
      {"shared bound", 4 * 1024 * 1024, 256 * 1024, 256 * 1024 + kClients * kMessageBytes},
  };
  for (const Case& c : cases) {
    auto budget = std::make_shared<ByteBudget>(c.shared);
    StreamableHttpServerConfig services;
    services.session_limits.max_waiting_bytes = c.per_session;
    services.session_limits.shared = budget;
    start(services);
    // Each client initializes, opens its stream and leaves without a DELETE.
    for (int i = 0; i < kClients; ++i) {
      const std::string session = raw_mcp_initialize(port, "/mcp", "vanished");
      ASSERT_FALSE(session.empty()) << c.name;
      RawHttpConnection stream(port);
      ASSERT_TRUE(stream.send(raw_mcp_head("GET", "/mcp", session))) << c.name;
      ASSERT_TRUE(stream.received("retry: ")) << c.name;
    }
    ASSERT_EQ(listed().size(), static_cast<std::size_t>(kClients)) << c.name;
    // Their streams are gone: what the broadcast brings waits in their sessions' queues.
    ASSERT_TRUE(run_on(runtime, testing::eventually_in_task([&] {
                         return proxy->clients->with([](const std::vector<DownstreamClient>& clients) {
                           return std::ranges::none_of(
                               clients, [](const DownstreamClient& client) { return client.peer.is_reachable(); });
                         });
                       })))
        << c.name;

    call_on(runtime, [&] {
      for (int n = 0; n < 300; ++n) broadcast_to_downstream(*proxy, log_message(n));
    });
    EXPECT_TRUE(eventually([&] { return listed().empty(); }, 10s)) << c.name << ": " << listed().size() << " still listed";
    EXPECT_LE(budget->peak(), c.most_held) << c.name;
    EXPECT_TRUE(eventually([&] { return budget->used() == 0; })) << c.name << ": " << budget->used() << " bytes held";
    run_on(runtime, stop_proxy(proxy));
  }
}

TEST_F(ProxySessions, AnEndedSessionLeavesTheClientList) {
  enum class End { Idle, Delete, Stop };
  struct Case {
    const char* name;
    End end;
  } cases[] = {{"idle end", End::Idle}, {"DELETE", End::Delete}, {"proxy stop", End::Stop}};
  for (const Case& c : cases) {
    StreamableHttpServerConfig services;
    // Only the idle case may see the idle end within the wait below.
    services.session_idle_timeout = c.end == End::Idle ? 200ms : 10min;
    start(services);
    const std::string kept = raw_mcp_initialize(port, "/mcp", "kept");
    const std::string leaving = raw_mcp_initialize(port, "/mcp", "leaving");
    ASSERT_FALSE(leaving.empty()) << c.name;
    // The kept one holds its stream, which keeps its session from the idle end.
    RawHttpConnection kept_stream(port);
    ASSERT_TRUE(kept_stream.send(raw_mcp_head("GET", "/mcp", kept))) << c.name;
    ASSERT_TRUE(kept_stream.received("retry: ")) << c.name;
    ASSERT_EQ(listed(), (std::vector<std::string>{"kept", "leaving"})) << c.name;

    std::vector<std::string> left = {"kept"};
    if (c.end == End::Delete) {
      RawHttpConnection deleting(port);
      ASSERT_TRUE(deleting.send(raw_mcp_head("DELETE", "/mcp", leaving))) << c.name;
      const auto answer = deleting.read_response();
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(response_status(*answer), 200) << c.name;
    } else if (c.end == End::Stop) {
      run_on(runtime, stop_proxy(proxy));
      left.clear();
    }
    // Nothing else touches the registry meanwhile.
    EXPECT_TRUE(eventually([&] { return listed() == left; })) << c.name << ": " << listed().size() << " listed";
    run_on(runtime, stop_proxy(proxy));
    EXPECT_TRUE(eventually([&] { return listed().empty(); })) << c.name;
  }
}

}  // namespace
}  // namespace korvane::testing
