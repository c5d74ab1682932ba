#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/event_forwarding.hpp"
#include "shell/headless_shell.hpp"

namespace korvane {
namespace {

std::string line_of(const WindowEvent& e) { return e.name + " " + e.payload_json; }

TEST(AppEventForwarding, ServerEventPayloadsAreSortedAndLeaveOutAbsentMembers) {
  struct Case {
    McpEvent event;
    const char* line;
  } cases[] = {
      {McpProgressEvent{"s1", "run-1", 0.5, std::nullopt, std::nullopt},
       R"(server-progress {"id":"s1","progress":0.5,"token":"run-1"})"},
      {McpProgressEvent{"s1", "7", 2, 10.0, "step two"},
       R"(server-progress {"id":"s1","message":"step two","progress":2.0,"token":"7","total":10.0})"},
      {McpProgressEvent{"s1", "t", std::numeric_limits<double>::infinity(), std::nan(""), std::nullopt},
       R"(server-progress {"id":"s1","progress":null,"token":"t","total":null})"},
      {McpHealthEvent{"s1", 12, 1700000000000}, R"(server-health {"id":"s1","lastSyncedMs":1700000000000,"latencyMs":12})"},
      {McpStatusEvent{"s1", "connected", std::nullopt}, R"(server-status {"id":"s1","status":"connected"})"},
      {McpStatusEvent{"s1", "error", "Transport closed"},
       R"(server-status {"detail":"Transport closed","id":"s1","status":"error"})"},
      {McpCatalogChangedEvent{"s1", "tools"}, R"(server-catalog-changed {"id":"s1","kind":"tools"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(line_of(window_event_for(c.event)), c.line);
}

TEST(AppEventForwarding, ProxyEventPayloads) {
  EXPECT_EQ(line_of(window_event_for(ProxyEvent{ProxyStatusEvent{"127.0.0.1", 8787, true}})),
            R"(proxy-status {"host":"127.0.0.1","port":8787,"running":true})");
  ProxyFlow flow;
  flow.id = 3;
  flow.method = "tools/call echo";
  const auto line = line_of(window_event_for(ProxyEvent{ProxyFlowEvent{flow}}));
  EXPECT_TRUE(line.starts_with(R"(proxy-flow {"id":3,"tsMs":)")) << line;
}

TEST(AppEventForwarding, ForwardsInOrderAndEndsWithTheLastSender) {
  boost::asio::io_context io;
  std::vector<std::string> emitted;
  auto shell = std::make_shared<HeadlessShell>(
      [&](std::string_view name, const std::string& payload) { emitted.push_back(std::string(name) + " " + payload); },
      "/nonexistent");
  auto [sender, receiver] = make_unbounded_channel<McpEvent>(io.get_executor());
  bool ended = false;
  boost::asio::co_spawn(
      io,
      [&, r = std::move(receiver)]() mutable -> boost::asio::awaitable<void> {
        co_await forward_server_events(shell, std::move(r));
        ended = true;
      },
      boost::asio::detached);
  sender.send(McpStatusEvent{"a", "connecting", std::nullopt});
  sender.send(McpCatalogChangedEvent{"a", "prompts"});
  { auto dropped = std::move(sender); }
  io.run();
  EXPECT_TRUE(ended);
  EXPECT_EQ(emitted, (std::vector<std::string>{R"(server-status {"id":"a","status":"connecting"})",
                                                R"(server-catalog-changed {"id":"a","kind":"prompts"})"}));
}

}  // namespace
}  // namespace korvane
