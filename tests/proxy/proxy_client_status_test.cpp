// The window hears of every client that comes to or leaves the running proxy, so its client count
// never waits for the console to be reopened: real SDK clients on real sockets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "mcp_client/manager.hpp"
#include "proxy/proxy_lifecycle.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy_test_support.hpp"
#include "support/eventually.hpp"
#include "support/node_process.hpp"
#include "support/temp_folder.hpp"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;

// Holds a real proxy, the receiving end of its event channel and a folder for the files exchanged
// with the client process. Tests call start, then read one status event per expected change.
class ProxyClientStatus : public ::testing::Test {
 protected:
  // The sender is in place before any start, so the proxy's own start is announced on this channel
  // too.
  void SetUp() override {
    auto [sender, receiver] = make_unbounded_channel<ProxyEvent>(runtime.executor());
    set_proxy_event_sender(*proxy, std::move(sender));
    events = std::move(receiver);
  }
  // Runs after a failed ASSERT as well, and after a test that has already stopped the proxy
  // itself.
  void TearDown() override { run_on(runtime, stop_proxy(proxy)); }

  // Port 0 lets the system pick a free port, which is read back afterwards. The start's own status
  // event is consumed here, so the next one a test reads belongs to a client.
  void start(std::chrono::milliseconds idle_timeout) {
    ProxyConfig config;
    config.auth = "none";
    config.port = 0;
    ProxyListenerOptions options;
    StreamableHttpServerConfig services;
    services.session_idle_timeout = idle_timeout;
    options.services = std::move(services);
    auto started = run_on(runtime, start_proxy(proxy, mcp, {config, {}}, {}, std::move(options)));
    ASSERT_TRUE(started) << started.error();
    port = get_proxy_address(*proxy).value_or(ProxyAddress{}).port;
    ASSERT_EQ(next_status(), (ProxyStatusEvent{"127.0.0.1", port, true}));
  }

  // The next "proxy-status" event; none when nothing came within a few seconds.
  std::optional<ProxyStatusEvent> next_status() {
    // Events of other kinds are dropped on the way. Reading stops at the first status, so a later
    // one stays queued for the next call.
    std::optional<ProxyStatusEvent> seen;
    eventually([&] {
      while (auto event = events.try_recv()) {
        if (auto* status = std::get_if<ProxyStatusEvent>(&*event)) {
          seen = *status;
          return true;
        }
      }
      return false;
    });
    return seen;
  }

  // The file may be absent or half written when first read. Parsing without exceptions marks such
  // text as discarded and the read is repeated, for up to 15 seconds; after that the result is a
  // null Json.
  Json result_of(const std::filesystem::path& file) {
    Json written;
    eventually([&] {
      std::ifstream in(file);
      written = Json::parse(in, nullptr, false);
      return !written.is_discarded();
    }, 15s);
    return written.is_discarded() ? Json() : written;
  }

  std::vector<std::string> listed() const { return list_downstream_clients(*proxy); }

  // Declared first and so destroyed last, after the proxy state that was built on its executor.
  Runtime runtime;
  std::shared_ptr<ProxyState> proxy = std::make_shared<ProxyState>(runtime.executor());
  std::shared_ptr<McpManager> mcp = std::make_shared<McpManager>();
  ChannelReceiver<ProxyEvent> events;
  TempFolder dir;
  std::uint16_t port = 0;
};

TEST_F(ProxyClientStatus, AClientsArrivalAndDepartureAreEachAnnouncedWithTheCountTheyLeave) {
  struct Case {
    const char* leave;  // how the client goes: it ends its session, or vanishes and the idle end ends it
    // Ten minutes keeps the idle end out of the "delete" case, so only the client's own leaving
    // can announce it; 500 ms makes "vanish" finish quickly.
    std::chrono::milliseconds idle_timeout;
  } cases[] = {{"delete", 10min}, {"vanish", 500ms}};
  for (const Case& c : cases) {
    start(c.idle_timeout);
    const auto result = dir / (std::string(c.leave) + ".json");
    const auto leave = dir / (std::string(c.leave) + ".leave");
    NodeProcessOptions options{.ready = NodeProcessOptions::Ready::Started};
    options.env = {{"PROXY_URL", "http://127.0.0.1:" + std::to_string(port) + "/mcp"},
                   {"CLIENT_NAME", "status-client"},
                   {"LEAVE", c.leave},
                   {"LEAVE_FILE", leave.string()},
                   {"RESULT_FILE", result.string()},
                   {"KORVANE_SOURCE_DIR", source_dir().string()}};
    NodeProcess client({(source_dir() / "tests/proxy/peers/leaving_client.mjs").string()}, options);
    ASSERT_EQ(result_of(result), (Json{{"connected", true}})) << c.leave;

    // The event equals the one for the start and holds no count, so the client list is checked
    // beside it.
    EXPECT_EQ(next_status(), (ProxyStatusEvent{"127.0.0.1", port, true})) << c.leave << ": no word of the arrival";
    EXPECT_EQ(listed(), (std::vector<std::string>{"status-client"})) << c.leave;

    // The temporary stream closes at the end of this statement, so the file is complete before the
    // wait for the departure begins.
    std::ofstream(leave).put('\n');
    EXPECT_EQ(next_status(), (ProxyStatusEvent{"127.0.0.1", port, true})) << c.leave << ": no word of the departure";
    EXPECT_EQ(listed(), (std::vector<std::string>{})) << c.leave;
    // The stop sends a status of its own. Left in the channel, it would be the first one the next
    // case's start reads, where a running proxy is expected.
    run_on(runtime, stop_proxy(proxy));
    (void)next_status();  // the stop's own
  }
}

}  // namespace
}  // namespace korvane::testing
