#pragma once
// Commands against a live child-process server registered as "srv": a multi-threaded runtime, a
// connection manager whose events the test reads, and an application state around it.
#include <gtest/gtest.h>

#include <vector>

#include "commands/app_state.hpp"
#include "mcp_client/manager.hpp"
#include "mcp/mcp_test_support.hpp"
#include "mcp_client/stdio_connect.hpp"
#include "oauth/oauth_flows.hpp"
#include "proxy/proxy_state.hpp"
#include "secrets/sealed_file.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane::testing {

class LiveServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [sender, receiver] = make_unbounded_channel<McpEvent>(runtime.executor());
    manager->set_event_sender(std::move(sender));
    events_ = std::move(receiver);
  }
  void TearDown() override { test::run_on(runtime, manager->close_connection("srv")); }

  // Starts `node args...` and registers it as "srv".
  void connect(std::vector<std::string> args, StdioConnectOptions options = {}) {
    auto connected = test::run_on(
        runtime, connect_stdio(manager, "srv", test::node_program(), std::move(args), {}, std::move(options)));
    ASSERT_TRUE(connected) << connected.error().to_string();
  }
  // The manager's events since the last call.
  std::vector<McpEvent> drain_events() {
    std::vector<McpEvent> out;
    while (auto event = events_.try_recv()) out.push_back(std::move(*event));
    return out;
  }

  Runtime runtime;
  TempFolder temp;
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>(
      manager, std::make_shared<OAuthFlows>(runtime.executor()), std::make_shared<ProxyState>(runtime.executor()),
      temp / "app_state.json", AppData{}, SecretStore{temp / "secrets.enc", MasterKeys{random_master_key(), std::nullopt}});

 private:
  ChannelReceiver<McpEvent> events_;
};

}  // namespace korvane::testing
