/*
 * Follows server and proxy events from a channel, through the forwarding coroutines, to a shell.
 * The first tests fix the name and JSON text of each event; the next ones fix the order, the end
 * of forwarding and how soon queued events come out. The last two put a slow page behind the shell
 * and check which events are merged while it is busy. The loop is driven by hand in these, so the
 * order of sends, polls and page steps matters.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/event_forwarding.hpp"
#include "shell/headless_shell.hpp"
#include "shell/window_event_pump.hpp"
#include "support/fake_page.hpp"

namespace korvane {
namespace {

// Joins name and payload with a space, giving the same form as the lines in a page's scripts, so
// expected values look alike throughout.
std::string line_of(const WindowEvent& e) { return e.name + " " + e.payload_json; }

TEST(AppEventForwarding, ServerEventPayloadsAreSortedAndLeaveOutAbsentMembers) {
  // The doubles keep a fraction in the text, so a progress of 2 prints as 2.0. Infinity and NaN
  // have no JSON form and become null; a total that is not set leaves its key out altogether.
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
  // Only the start of the flow is compared: the id comes first and the time stamp follows, whose
  // value is not checked.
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
  // The receiver moves into the lambda, and co_spawn keeps that lambda alive for as long as the
  // coroutine runs, so the captures stay valid across its waits.
  boost::asio::co_spawn(
      io,
      [&, r = std::move(receiver)]() mutable -> boost::asio::awaitable<void> {
        co_await forward_server_events(shell, std::move(r));
        ended = true;
      },
      boost::asio::detached);
  // Both events are queued before the loop runs for the first time, so the forwarder finds them
  // waiting.
  sender.send(McpStatusEvent{"a", "connecting", std::nullopt});
  sender.send(McpCatalogChangedEvent{"a", "prompts"});
  { auto dropped = std::move(sender); }
  // The last sender is gone by now. The forwarder must still hand over both queued events before
  // it returns and sets `ended`.
  io.run();
  EXPECT_TRUE(ended);
  EXPECT_EQ(emitted, (std::vector<std::string>{R"(server-status {"id":"a","status":"connecting"})",
                                                R"(server-catalog-changed {"id":"a","kind":"prompts"})"}));
}

// A server's reader queues a whole read's worth of events in one turn of the loop; they all reach
// the shell before the reader's next turn, so a shell whose emit waits (the harness writing to a
// slow reader) holds the reader back instead of the queue growing behind it.
TEST(AppEventForwarding, EverythingQueuedReachesTheShellBeforeTheProducersNextTurn) {
  boost::asio::io_context io;
  std::size_t emitted = 0;
  auto shell = std::make_shared<HeadlessShell>([&](std::string_view, const std::string&) { ++emitted; },
                                               "/nonexistent");
  auto [sender, receiver] = make_unbounded_channel<McpEvent>(io.get_executor());
  boost::asio::co_spawn(io, forward_server_events(shell, std::move(receiver)), boost::asio::detached);
  std::vector<std::size_t> emitted_before_each_read;
  // The reader owns the only sender, so its end closes the channel and lets the forwarder finish
  // as well.
  auto reader = [&, sender = std::move(sender)]() mutable -> boost::asio::awaitable<void> {
    for (int read = 0; read < 5; ++read) {
      // The count is taken before this read sends anything: the second read must see 100 and the
      // third 200. A forwarder that lagged behind would leave a smaller number here.
      emitted_before_each_read.push_back(emitted);
      for (int line = 0; line < 100; ++line) sender.send(McpProgressEvent{"s1", "run", double(line), {}, {}});
      // Each post puts the reader at the back of the loop's queue; two of them leave the forwarder
      // its turns before the next read.
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
  };
  boost::asio::co_spawn(io, std::move(reader), boost::asio::detached);
  io.run();
  EXPECT_EQ(emitted_before_each_read, (std::vector<std::size_t>{0, 100, 200, 300, 400}));
  EXPECT_EQ(emitted, 500u);
}

// A window whose page takes the events as the real one does: one script at a time.
class PagedShell final : public AppHandle {
 public:
  explicit PagedShell(testing::FakePage& page) : pump_(page.post(), page.run_script()) {}
  void emit(std::string_view event, std::string payload_json) override {
    pump_.push({std::string(event), std::move(payload_json), {}});
  }
  // Without this override the base class would drop the key and call emit, and then no event could
  // take the place of an earlier one.
  void emit_latest(std::string_view event, std::string payload_json, std::string_view key) override {
    pump_.push({std::string(event), std::move(payload_json), std::string(key)});
  }
  std::expected<std::filesystem::path, std::string> app_data_dir() const override {
    return std::unexpected("no data folder");
  }

 private:
  WindowEventPump pump_;
};

using Scripts = std::vector<std::vector<std::string>>;

// Forwards the first item and lets the page hold its script, then the rest while it does.
template <class Event, class Forward>
Scripts scripts_for(Forward forward, Event first, const std::vector<Event>& rest) {
  // The result holds one inner list per script the page was given, with one string per event in
  // it.
  boost::asio::io_context io;
  testing::FakePage page;
  auto shell = std::make_shared<PagedShell>(page);
  auto [sender, receiver] = make_unbounded_channel<Event>(io.get_executor());
  boost::asio::co_spawn(io, forward(shell, std::move(receiver)), boost::asio::detached);
  sender.send(std::move(first));
  // poll() runs what is ready and returns, so the first event reaches the pump while the sender
  // stays open.
  io.poll();
  page.run_posted();
  for (const auto& e : rest) sender.send(e);
  io.poll();
  // The first script is still unfinished here, so the events forwarded by the poll above have to
  // wait in the pump.
  page.run_posted();
  // Finishing the script frees the page, and the next posted work hands it what has gathered
  // meanwhile as the second script.
  page.finish_script();
  page.run_posted();
  { auto dropped = std::move(sender); }
  io.run();
  return page.scripts();
}

TEST(AppEventForwarding, AProgressFloodReachesAWindowThatFallsBehindAsItsNewestInOneScript) {
  constexpr int kSteps = 100000;
  std::vector<McpEvent> flood;
  for (int step = 1; step <= kSteps; ++step) {
    flood.push_back(McpProgressEvent{"s1", "run", double(step), double(kSteps), "step " + std::to_string(step)});
    // Halfway, at step 50000, other kinds of event are mixed in. The repeated health and catalog
    // events test merging by kind, and the status between them shows where a merged event ends up.
    if (step == kSteps / 2) {
      flood.push_back(McpHealthEvent{"s1", 5, 1});
      flood.push_back(McpCatalogChangedEvent{"s1", "tools"});
      flood.push_back(McpHealthEvent{"s1", 6, 2});
      flood.push_back(McpStatusEvent{"s1", "degraded", "slow"});
      flood.push_back(McpCatalogChangedEvent{"s1", "tools"});
    }
  }
  flood.push_back(McpStatusEvent{"s1", "connected", std::nullopt});
  flood.push_back(McpProgressEvent{"s1", "other", 1, std::nullopt, std::nullopt});

  // A replaced event takes the place of its newest copy, not its oldest: the tools change was
  // first sent before "degraded" but arrives after it. Health keeps only latency 6, and progress
  // keeps only step 100000, placed just before "connected". Both status events survive, and the
  // run "other" has its own progress beside "run". So 100007 queued events become six lines.
  const auto scripts =
      scripts_for<McpEvent>(forward_server_events, McpStatusEvent{"s1", "connecting", std::nullopt}, flood);
  EXPECT_EQ(
      scripts,
      (Scripts{
          {R"(server-status {"id":"s1","status":"connecting"})"},
          {R"(server-health {"id":"s1","lastSyncedMs":2,"latencyMs":6})",
           R"(server-status {"detail":"slow","id":"s1","status":"degraded"})",
           R"(server-catalog-changed {"id":"s1","kind":"tools"})",
           R"(server-progress {"id":"s1","message":"step 100000","progress":100000.0,"token":"run","total":100000.0})",
           R"(server-status {"id":"s1","status":"connected"})",
           R"(server-progress {"id":"s1","progress":1.0,"token":"other"})"},
      }));
}

TEST(AppEventForwarding, EveryFlowReachesAWindowThatFallsBehindAndOnlyTheNewestProxyStatus) {
  auto flow = [](std::uint64_t id) {
    ProxyFlow f;
    f.id = id;
    return ProxyEvent{ProxyFlowEvent{f}};
  };
  // Flow 1 occupies the page, and the rest arrive while it is busy. Flows are never merged, but
  // the second proxy status replaces the first and stands where it was sent itself, between flows
  // 3 and 4.
  const auto scripts = scripts_for<ProxyEvent>(forward_proxy_events, flow(1),
                                               {flow(2), ProxyEvent{ProxyStatusEvent{"127.0.0.1", 8787, true}}, flow(3),
                                                ProxyEvent{ProxyStatusEvent{"127.0.0.1", 8787, false}}, flow(4)});
  ASSERT_EQ(scripts.size(), 2u);
  std::vector<std::string> shapes;
  // Cutting at the first comma keeps the event name and its first member, such as `proxy-flow
  // {"id":2`, and leaves out the time stamp.
  for (const auto& line : scripts[1]) shapes.push_back(line.substr(0, line.find(',')));
  EXPECT_EQ(shapes, (std::vector<std::string>{R"(proxy-flow {"id":2)", R"(proxy-flow {"id":3)",
                                              R"(proxy-status {"host":"127.0.0.1")", R"(proxy-flow {"id":4)"}));
  // The shortened form is the same for both statuses; the full line proves that the later one,
  // with `running` false, was kept.
  EXPECT_EQ(scripts[1][2], R"(proxy-status {"host":"127.0.0.1","port":8787,"running":false})");
}

}  // namespace
}  // namespace korvane
