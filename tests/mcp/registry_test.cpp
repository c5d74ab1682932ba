/*
 * Runs an McpManager against real Node child processes and checks which servers it counts as
 * connected and what its health monitor reports. A test picks the monitor's timings with
 * use_manager, starts a server whose ping answers follow a comma-separated plan, then reads the
 * manager's events in order. Each server writes its pid to a file in the temporary folder, which
 * lets the tests check that a dropped connection also ends its process. use_manager replaces both
 * the manager and the channel, so it has to come before connect.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "mcp_client/client_service.hpp"
#include "mcp_client/health_monitor.hpp"
#include "mcp_client/stdio_connect.hpp"
#include "mcp_test_support.hpp"
#include "runtime/one_shot.hpp"
#include "runtime/timeout.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"
#include "telemetry/logged_events.hpp"
#include "telemetry/logging.hpp"

#include <boost/asio/detached.hpp>

namespace korvane {
namespace {

using namespace korvane::test;

// A short form of an event for comparing sequences: "connected", "degraded: {detail}",
// "error: {detail}", "health".
std::string describe(const McpEvent& event) {
  if (auto* status = std::get_if<McpStatusEvent>(&event)) {
    return status->status + (status->detail ? ": " + *status->detail : "");
  }
  if (std::holds_alternative<McpHealthEvent>(event)) return "health";
  return "other";
}

class RegistryFixture : public ::testing::Test {
 protected:
  // Replacing the receiver along with the manager drops events left over from an earlier case, so
  // a loop over several plans starts each one with an empty channel.
  void use_manager(HealthMonitorOptions options) {
    manager = std::make_shared<McpManager>(options);
    auto [sender, receiver] = make_unbounded_channel<McpEvent>(runtime.executor());
    manager->set_event_sender(std::move(sender));
    events = std::move(receiver);
  }

  // The name picks the pid file and need not be the server's id, so two servers under one id can
  // be told apart.
  std::vector<std::string> health_server_args(const std::string& plan, const std::string& name) {
    return {peer_script("health_server.mjs").string(), plan, (folder / (name + ".pid")).string()};
  }

  // Connects `id` to a health server that answers pings by `plan`; the child's pid.
  pid_t connect(const std::string& id, const std::string& plan = "ok", StdioConnectOptions options = {}) {
    auto outcome = run_on(runtime, connect_stdio(manager, id, "node", health_server_args(plan, id), {}, options));
    if (!outcome) ADD_FAILURE() << outcome.error().to_string();
    return read_pid(id);
  }

  // Gives 0 when the file is missing or holds no number.
  pid_t read_pid(const std::string& name) {
    std::ifstream in(folder / (name + ".pid"));
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  // A timeout and a closed channel both come back as nullopt. The coroutine holds a reference to
  // the fixture's receiver, which is fine because run_on blocks until it ends.
  std::optional<McpEvent> next_event(std::chrono::milliseconds limit = 5000ms) {
    return run_on(runtime, [](ChannelReceiver<McpEvent>& rx, std::chrono::milliseconds l)
                      -> asio::awaitable<std::optional<McpEvent>> {
      auto event = co_await with_timeout(rx.recv(), l);
      if (!event || !*event) co_return std::nullopt;
      co_return std::move(**event);
    }(events, limit));
  }

  std::vector<std::string> next_events(std::size_t count) {
    std::vector<std::string> seen;
    // Stops at the first wait that runs out, so a missing event gives a shorter list and the
    // comparison shows what did arrive.
    while (seen.size() < count) {
      auto event = next_event();
      if (!event) break;
      seen.push_back(describe(*event));
    }
    return seen;
  }

  std::expected<PeerHandle, McpError> get_peer(const std::string& id) { return run_on(runtime, manager->get_peer(id)); }

  // Sorted, so the tests do not depend on the order in which the manager lists its servers.
  std::vector<std::string> ids() {
    auto list = run_on(runtime, manager->connected_server_ids());
    std::sort(list.begin(), list.end());
    return list;
  }

  // Closing must succeed for an id that is not connected too; several tests close a server that is
  // already gone.
  void close(const std::string& id) { EXPECT_TRUE(run_on(runtime, manager->close_connection(id))); }

  Runtime runtime;
  testing::TempFolder folder;
  std::shared_ptr<McpManager> manager;
  ChannelReceiver<McpEvent> events;

  void SetUp() override {
    // Quiet monitors unless a test asks for more.
    use_manager({.interval = std::chrono::hours(1), .ping_timeout = 5s, .failure_threshold = 3});
  }
};

using RegistryTest = RegistryFixture;

TEST_F(RegistryTest, UnknownServerLookupsAndClosesAreHarmless) {
  // The slash, the non-ASCII letter and the trailing space must come back unchanged in the error
  // and the event.
  const std::string id = "Odd id/ü ";
  auto peer = get_peer(id);
  ASSERT_FALSE(peer);
  EXPECT_EQ(peer.error().to_string(), "not connected: Odd id/ü ");
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(run_on(runtime, manager->connection_transport_label(id)), std::nullopt);
  close(id);
  close(id);
  // Marking a sync sends a health event even for a server that never connected. Its latency is 0,
  // as no ping was measured, and the lower bound on the time would fail a value given in seconds.
  manager->mark_catalog_synced(id);
  auto event = next_event();
  ASSERT_TRUE(event);
  auto* health = std::get_if<McpHealthEvent>(&*event);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->server_id, id);
  EXPECT_EQ(health->latency_ms, 0u);
  EXPECT_GT(health->last_synced_ms, 1'700'000'000'000u);
}

TEST_F(RegistryTest, ConnectRegistersAndCloseEndsTheChild) {
  const pid_t a = connect("a");
  const pid_t b = connect("b");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(run_on(runtime, manager->connection_transport_label("a")), "stdio");
  auto peer = get_peer("a");
  ASSERT_TRUE(peer);
  EXPECT_TRUE(run_on(runtime, peer->request("ping", Json::object())));

  close("a");
  EXPECT_TRUE(process_gone(a));
  // The handle outlives the connection and must report it closed; it is asked on the runtime, not
  // on the test's thread.
  EXPECT_TRUE(call_on(runtime, [&] { return peer->is_closed(); }));
  EXPECT_EQ(get_peer("a").error().to_string(), "not connected: a");
  EXPECT_EQ(ids(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(manager->last_latency_ms("a"), std::nullopt);
  // The process is expected to live, so the wait is kept short.
  EXPECT_FALSE(process_gone(b, 50ms));
  close("b");
  EXPECT_TRUE(process_gone(b));
}

TEST_F(RegistryTest, ReplacementKeepsTheSecondAndEndsTheFirst) {
  const pid_t first = connect("srv", "ok");
  // Waiting for the health event makes sure that a latency is on record before the replacement.
  EXPECT_EQ(next_events(2), (std::vector<std::string>{"connected", "health"}));
  const auto old_latency = manager->last_latency_ms("srv");
  ASSERT_TRUE(old_latency);

  // The second server never answers a ping, so the first one's latency stays on record.
  auto second = run_on(runtime, connect_stdio_service(manager, "srv", "node", health_server_args("silent", "second"), {}));
  ASSERT_TRUE(second);
  const PeerHandle second_peer = (*second)->peer();
  // connect_stdio_service only starts the server; this call puts it in the registry and ends the
  // one it replaces. The label is whatever the caller passes, and "http" tells the new entry from
  // the old "stdio" one.
  EXPECT_TRUE(run_on(runtime, manager->register_connection("srv", *second, "http")));
  EXPECT_TRUE(process_gone(first));
  EXPECT_FALSE(call_on(runtime, [&] { return second_peer.is_closed(); }));
  EXPECT_EQ(ids(), (std::vector<std::string>{"srv"}));
  EXPECT_EQ(run_on(runtime, manager->connection_transport_label("srv")), "http");
  // Replacing a connection keeps the latency, whereas closing one forgets it.
  EXPECT_EQ(manager->last_latency_ms("srv"), old_latency);
  close("srv");
  EXPECT_TRUE(process_gone(read_pid("second")));
}

// A connect that began before a close, edit or delete of its server must not come back live.
TEST_F(RegistryTest, StaleConnectIsRefusedAndEnded) {
  struct Case {
    const char* name;
    bool by_close;
  };
  for (const Case& c : {Case{"closed", true}, Case{"bumped", false}}) {
    SCOPED_TRACE(c.name);
    // Taken before the connect begins, and afresh in each round because the previous round moved
    // it on.
    const auto generation = manager->connection_generation("srv");
    auto service = run_on(runtime, connect_stdio_service(manager, "srv", "node", health_server_args("ok", c.name), {}));
    ASSERT_TRUE(service);
    // Nothing is registered under the id yet, but the close must still move its generation on.
    if (c.by_close) {
      close("srv");
    } else {
      run_on(runtime, manager->bump_connection_generation("srv"));
    }
    EXPECT_NE(manager->connection_generation("srv"), generation);
    // A refusal is more than a false result: the manager also closes the service it was handed,
    // which ends the child.
    EXPECT_FALSE(run_on(runtime, manager->register_connection("srv", *service, "stdio", generation)));
    EXPECT_TRUE(call_on(runtime, [&] { return (*service)->peer().is_closed(); }));
    EXPECT_TRUE(process_gone(read_pid(c.name)));
    EXPECT_TRUE(ids().empty());
  }
  // A connect with the current generation registers.
  const pid_t pid = connect("srv");
  EXPECT_EQ(ids(), (std::vector<std::string>{"srv"}));
  close("srv");
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(RegistryTest, ConnectStdioReportsAnAbandonedConnect) {
  // The server answers initialize only after a pause, in which its id moves on.
  auto args = health_server_args("ok", "late");
  args.push_back("300");
  auto outcome = run_on(runtime, [](std::shared_ptr<McpManager> m, std::vector<std::string> args,
                                    std::filesystem::path pid_file) -> asio::awaitable<std::expected<void, McpError>> {
    auto executor = co_await asio::this_coro::executor;
    OneShot<std::expected<void, McpError>> done(executor);
    // Spawned on its own so that this coroutine can move the generation on while the connect is
    // still waiting. The result comes back through the OneShot, and the arguments are passed as
    // parameters so that they live in the coroutine's frame.
    asio::co_spawn(
        executor,
        [](auto m, auto args, auto done) -> asio::awaitable<void> {
          done.set(co_await connect_stdio(m, "srv", "node", std::move(args), {}));
        }(m, std::move(args), done),
        asio::detached);
    // The pid file shows that the child is running, so the bump falls inside the connect and not
    // before it.
    co_await testing::eventually_in_task([&] { return std::filesystem::exists(pid_file); });
    co_await m->bump_connection_generation("srv");
    co_return *co_await done.wait();
  }(manager, std::move(args), folder / "late.pid"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), abandoned_connect_error("srv").to_string());
  EXPECT_TRUE(process_gone(read_pid("late")));
  EXPECT_TRUE(ids().empty());
}

class HealthTest : public RegistryFixture {};

// The last word of a plan repeats for later pings. The first success, or the first after failures,
// gives "connected" and then "health"; further successes give "health" alone. A failure gives
// "degraded", and the third in a row gives "error". With "error,error,ok,error,error,ok" there are
// four failures but no "error", because the success in between resets the count.
TEST_F(HealthTest, StatusSequencesFollowThePingOutcomes) {
  const std::string rpc = "degraded: Mcp error: ";
  struct Case {
    std::string plan;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"ok", {"connected", "health", "health", "health"}},
      {"error,ok", {"degraded", "connected", "health", "health"}},
      {"error,error,ok,error,error,ok",
       {"degraded", "degraded", "connected", "health", "degraded", "degraded", "connected", "health", "health"}},
      {"ok,error,error,error", {"connected", "health", "degraded", "degraded", "error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    use_manager({.interval = 10ms, .ping_timeout = 5s, .failure_threshold = 3});
    const pid_t pid = connect("srv", c.plan);
    auto seen = next_events(c.expected.size());
    // Cut the details down to their kind; the error text is checked below.
    for (auto& text : seen) {
      if (text.starts_with("degraded: ") || text.starts_with("error: ")) {
        EXPECT_NE(text.find("Mcp error: "), std::string::npos) << text;
        EXPECT_NE(text.find("busy"), std::string::npos) << text;
        // Cuts at the first colon, so "degraded: Mcp error: ..." becomes "degraded".
        text = text.substr(0, text.find(':'));
      }
    }
    EXPECT_EQ(seen, c.expected);
    // In the last case the monitor has already removed the connection, and this close finds
    // nothing to do.
    close("srv");
    EXPECT_TRUE(process_gone(pid));
  }
}

// Each change of a server's health is one log line: a failed check, the recovery after failures,
// and the check that ends the connection; the checks that pass in a row leave no line.
TEST_F(HealthTest, HealthChangesAreLogged) {
  LoggingOptions options;
  // The recovery is logged at INFO, so the filter has to let that level through.
  options.filter_expression = "info";
  LogGuard logging = init_logging(folder.path(), options);
  use_manager({.interval = 10ms, .ping_timeout = 5s, .failure_threshold = 3});
  const pid_t pid = connect("srv", "ok,error,ok,ok,error,error,error");
  // Seven pings give nine events, because the first and third each bring "connected" as well as
  // "health". The last three fail in a row and reach the threshold.
  EXPECT_EQ(next_events(9), (std::vector<std::string>{"connected", "health", "degraded: Mcp error: -32603: busy",
                                                      "connected", "health", "health",
                                                      "degraded: Mcp error: -32603: busy",
                                                      "degraded: Mcp error: -32603: busy",
                                                      "error: Mcp error: -32603: busy"}));
  EXPECT_TRUE(process_gone(pid));
  // The log files are read next, so buffered lines have to be written out first.
  logging.flush();

  const auto degraded = testing::logged_events(folder.path(), "server health degraded");
  ASSERT_EQ(degraded.size(), 3u);
  EXPECT_EQ(degraded[0]["level"], "WARN");
  EXPECT_EQ(degraded[0]["fields"]["server_id"], "srv");
  EXPECT_EQ(degraded[0]["fields"]["detail"], "Mcp error: -32603: busy");
  // The count restarts after a recovery: the three entries carry 1, 1 and 2 failures, and the
  // third failure in a row is logged as the lost connection instead.
  EXPECT_EQ(degraded[2]["fields"]["failures"], 2);
  const auto restored = testing::logged_events(folder.path(), "server health restored");
  // Two "connected" events but one line, since the first successful check after connecting is not
  // a recovery.
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]["level"], "INFO");
  EXPECT_TRUE(restored[0]["fields"]["latency_ms"].is_number());
  const auto lost = testing::logged_events(folder.path(), "server unhealthy, connection closed");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0]["level"], "ERROR");
  EXPECT_EQ(lost[0]["fields"]["failures"], 3);
}

TEST_F(HealthTest, ThreeTimeOutsRemoveAndEndTheConnection) {
  // Each timeout takes about a second, well within the five seconds that next_event waits.
  use_manager({.interval = 10ms, .ping_timeout = 1s, .failure_threshold = 3});
  const pid_t pid = connect("srv", "silent");
  EXPECT_EQ(next_events(3), (std::vector<std::string>{"degraded: ping timed out after 1s",
                                                      "degraded: ping timed out after 1s",
                                                      "error: ping timed out after 1s"}));
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(get_peer("srv").error().to_string(), "not connected: srv");
  EXPECT_EQ(manager->last_latency_ms("srv"), std::nullopt);
  // The monitor ends with the connection, so nothing may follow the error.
  EXPECT_FALSE(next_event(100ms));
}

TEST_F(HealthTest, FailedChecksKeepTheLastLatency) {
  // The higher threshold leaves room to read the latency after the first failure; removal of the
  // connection would clear it.
  use_manager({.interval = 10ms, .ping_timeout = 5s, .failure_threshold = 5});
  connect("srv", "ok,error");
  EXPECT_EQ(next_events(3), (std::vector<std::string>{"connected", "health", "degraded: Mcp error: -32603: busy"}));
  EXPECT_TRUE(manager->last_latency_ms("srv"));
  close("srv");
}

TEST_F(HealthTest, DetailsSayWhatWentWrong) {
  const std::string closed = "Transport closed: ";
  const std::string too_long = closed + "the server sent a line longer than 1000 bytes";
  const std::string exited = closed + "the server closed its output";
  struct Case {
    std::string plan;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"null-data,ok", {"degraded: Mcp error: -32603: ping broken", "connected", "health"}},
      {"ok,long", {"connected", "health", "degraded: " + too_long, "degraded: " + too_long, "error: " + too_long}},
      {"ok,exit", {"connected", "health", "degraded: " + exited, "degraded: " + exited, "error: " + exited}},
  };
  StdioConnectOptions options;
  // This limit is the number quoted in the expected text for the line that is too long.
  options.stdio.limits.max_line_bytes = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    use_manager({.interval = 10ms, .ping_timeout = 5s, .failure_threshold = 3});
    const pid_t pid = connect("srv", c.plan, options);
    // After an overlong line or an exit the connection is dead, yet the later checks still repeat
    // the original reason until the third one ends it.
    EXPECT_EQ(next_events(c.expected.size()), c.expected);
    close("srv");
    EXPECT_TRUE(process_gone(pid));
  }
}

TEST_F(HealthTest, ClosingWhileTheMonitorSleepsStopsIt) {
  // The interval is long enough for the close to land while the monitor sleeps, and the 500ms wait
  // below spans two intervals, so a monitor still running would be heard.
  use_manager({.interval = 200ms, .ping_timeout = 5s, .failure_threshold = 3});
  connect("srv", "ok");
  EXPECT_EQ(next_events(2), (std::vector<std::string>{"connected", "health"}));
  close("srv");
  EXPECT_FALSE(next_event(500ms));
}

TEST_F(HealthTest, ClosingDuringAPingReportsNothing) {
  // The ping timeout is far longer than the test's waits, so the ping is still pending at the
  // close. A silent server never gets as far as "connected", which leaves the channel empty.
  use_manager({.interval = 10ms, .ping_timeout = 5s, .failure_threshold = 3});
  const pid_t pid = connect("srv", "silent");
  std::this_thread::sleep_for(100ms);  // the first ping now waits for its answer
  close("srv");
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(next_event(300ms));
}

TEST(HealthText, TimeOutDetailShowsWholeSeconds) {
  EXPECT_EQ(ping_timeout_detail(std::chrono::seconds(10)), "ping timed out after 10s");
  // Fractions are cut off, not rounded: 1500ms shows as 1s.
  EXPECT_EQ(ping_timeout_detail(std::chrono::milliseconds(1500)), "ping timed out after 1s");
  // The detail of a check whose connection the server ended.
  EXPECT_EQ(ServiceError{ServiceError::TransportClosed{"the server closed its output"}}.message(),
            "Transport closed: the server closed its output");
}

}  // namespace
}  // namespace korvane
