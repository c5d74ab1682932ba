/*
 * Checks the state that the proxy's parts share: routes, token, address, event sender, flow log,
 * client list and the slot that holds the running proxy. Most tests build a fresh ProxyFixture and
 * drive it through free functions that take the state. The short values sit behind locks held for
 * one call, and the last two tests check that such locks are not nested. The running slot has an
 * awaitable lock instead, so questions about it have to run on the runtime.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "proxy/proxy_state.hpp"
#include "proxy/token_mask.hpp"
#include "proxy_test_support.hpp"
#include "runtime/timeout.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::ProxyFixture;
using testing::run_on;

TEST(ProxyState, StartsEmpty) {
  ProxyFixture fx;
  EXPECT_TRUE(snapshot_proxy_routes(fx.state).empty());
  EXPECT_FALSE(fx.state.token.with([](const auto& token) { return token.has_value(); }));
  EXPECT_TRUE(list_flows(fx.state).empty());
  EXPECT_EQ(fx.state.flow_log.with([](const FlowLog& log) { return log.last_flow_id; }), 0u);
  EXPECT_FALSE(get_proxy_address(fx.state));
  EXPECT_FALSE(run_on(fx.runtime, is_proxy_running(fx.state)));
  EXPECT_TRUE(list_downstream_clients(fx.state).empty());
  EXPECT_EQ(fx.state.next_client_id.load(), 0u);
}

TEST(ProxyState, AddressFallsBackToTheBuiltInDefault) {
  ProxyFixture fx;
  // The default is given while no address is set and is not stored: StartsEmpty sees
  // get_proxy_address empty in the same condition.
  EXPECT_EQ(get_proxy_address_or_default(fx.state), (ProxyAddress{"127.0.0.1", 8787}));
  set_proxy_address(fx.state, ProxyAddress{"0.0.0.0", 9000});
  EXPECT_EQ(get_proxy_address_or_default(fx.state), (ProxyAddress{"0.0.0.0", 9000}));
  EXPECT_EQ(get_proxy_address(fx.state), (ProxyAddress{"0.0.0.0", 9000}));
}

TEST(ProxyState, RoutesAndTokenAreReplacedWhole) {
  ProxyFixture fx;
  const std::vector<ProxyRoute> first{{"a", "A", "a", "stdio", "connected"}, {"b", "B", "b", "http", "disconnected"}};
  set_proxy_routes(fx.state, first);
  auto snapshot = snapshot_proxy_routes(fx.state);
  EXPECT_EQ(snapshot, first);
  set_proxy_routes(fx.state, {{"c", "C", "c", "http", "connected"}});
  // Setting replaces the list and does not merge: two routes followed by one leave one, not three.
  EXPECT_EQ(snapshot_proxy_routes(fx.state).size(), 1u);
  EXPECT_EQ(snapshot, first);  // an earlier snapshot is the caller's own copy

  set_proxy_token(fx.state, "mcp_kv_0123456789abcdef01234567");
  EXPECT_EQ(fx.state.token.with([](const auto& t) { return t; }), "mcp_kv_0123456789abcdef01234567");
  set_proxy_token(fx.state, std::nullopt);
  EXPECT_FALSE(fx.state.token.with([](const auto& t) { return t; }));
}

// An event sent before a sender is installed is lost, not kept for later: of the two sent first,
// the one with port 9000 arrives alone.
TEST(ProxyState, EventsWithoutASenderAreDropped) {
  ProxyFixture fx;
  send_proxy_event(fx.state, ProxyStatusEvent{"127.0.0.1", 8787, false});
  fx.install_sender();
  send_proxy_event(fx.state, ProxyStatusEvent{"127.0.0.1", 9000, true});
  const auto events = fx.drain_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ProxyStatusEvent>(events[0]), (ProxyStatusEvent{"127.0.0.1", 9000, true}));
  // A second sender replaces the first, whose channel then ends.
  auto first_receiver = std::move(fx.events);
  // install_sender overwrites fx.events, so the first receiver has to be moved out beforehand to
  // be looked at afterwards.
  fx.install_sender();
  send_proxy_event(fx.state, ProxyStatusEvent{"h", 1, false});
  EXPECT_FALSE(first_receiver.try_recv());
  EXPECT_EQ(fx.drain_events().size(), 1u);
}

TEST(ProxyState, RunningSlotOrdersItsHolders) {
  ProxyFixture fx;
  auto outcome = run_on(fx.runtime, [](ProxyState& state) -> boost::asio::awaitable<std::pair<bool, bool>> {
    {
      // The guard must go at the end of this block; if it lived on, the is_proxy_running call
      // after it would wait for the lock without end.
      auto slot = co_await state.running_slot.lock();
      EXPECT_TRUE(slot);
      // Running means that the slot holds a value, whatever that value is doing.
      slot->emplace(RunningProxy{OneShot<bool>(state.executor()), CancellationToken(state.executor())});
      // A second holder waits while the first holds the slot.
      const bool waited_out = !(co_await with_timeout(is_proxy_running(state), 30ms));
      // EXPECT is used because ASSERT contains a plain return, which a coroutine may not have.
      EXPECT_TRUE(waited_out);
    }
    const bool running = co_await is_proxy_running(state);
    {
      // Emptying the slot is what turns the answer to false; the block frees the lock again before
      // the last question.
      auto slot = co_await state.running_slot.lock();
      slot->reset();
    }
    co_return std::pair{running, co_await is_proxy_running(state)};
  }(fx.state));
  EXPECT_TRUE(outcome.first);
  EXPECT_FALSE(outcome.second);
}

TEST(ProxyState, ClientNamesInRegistrationOrder) {
  ProxyFixture fx;
  auto entry = [](std::uint64_t id, std::string name, Json capabilities) {
    DownstreamClient client;
    client.capabilities = std::move(capabilities);
    client.name = std::move(name);
    client.id = id;
    return client;
  };
  fx.state.clients->with([&](std::vector<DownstreamClient>& clients) {
    clients.push_back(entry(1, "inspector", Json::object()));
    clients.push_back(entry(2, "claude", Json{{"sampling", Json::object()}}));
    clients.push_back(entry(3, "inspector", Json::object()));
  });
  // Names are not unique: two clients called inspector give two entries, and neither is merged or
  // moved.
  EXPECT_EQ(list_downstream_clients(fx.state), (std::vector<std::string>{"inspector", "claude", "inspector"}));
}

// The mask is a fixed prefix and the token's last four characters, whatever the token began with.
// A shorter token is shown whole after the prefix. In the last case the four characters kept take
// 10 bytes (2+3+4+1), so a cut by bytes would split one.
TEST(ProxyState, MaskedToken) {
  struct Case {
    const char* token;
    const char* masked;
  } cases[] = {
      {"mcp_kv_0123456789abcdef0123beef", "mcp_kv_…beef"},
      {"abc", "mcp_kv_…abc"},
      {"", "mcp_kv_…"},
      {"other-prefix-1234", "mcp_kv_…1234"},
      {"xxé€🚀z", "mcp_kv_…é€🚀z"},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(mask_proxy_token(c.token), c.masked) << c.token;
}

// Four threads call the setters and getters at once, so that a function taking one short lock
// inside another would be counted.
TEST(ProxyState, ConcurrentUseNeverNestsLocks) {
  ProxyFixture fx;
  fx.install_sender();
  std::atomic<bool> stop{false};
  std::vector<std::thread> users;
  users.emplace_back([&] {
    while (!stop) {
      set_proxy_routes(fx.state, {{"a", "A", "a", "stdio", "connected"}});
      (void)snapshot_proxy_routes(fx.state);
    }
  });
  users.emplace_back([&] {
    while (!stop) {
      set_proxy_token(fx.state, "t");
      set_proxy_address(fx.state, {"127.0.0.1", 1});
      (void)get_proxy_address_or_default(fx.state);
    }
  });
  users.emplace_back([&] {
    while (!stop) {
      record_flow(fx.state, ProxyFlowDetail{});
      (void)list_flows(fx.state);
      (void)find_flow(fx.state, 1);
    }
  });
  users.emplace_back([&] {
    while (!stop) {
      send_proxy_event(fx.state, ProxyStatusEvent{});
      (void)list_downstream_clients(fx.state);
      clear_flows(fx.state);
    }
  });
  std::this_thread::sleep_for(50ms);
  (void)run_on(fx.runtime, is_proxy_running(fx.state));
  stop = true;
  // The threads use fx by reference and a joinable thread may not be destroyed, so all are joined
  // before the count is read and the scope ends.
  for (auto& u : users) u.join();
  EXPECT_EQ(nested_short_lock_count(), 0u);
}

TEST(ProxyState, NestedShortLocksAreNoticed) {
  ShortLock<int> outer;
  ShortLock<int> inner;
  const auto before = nested_short_lock_count();
  // In a debug build the statement must die, and it runs in a child process; with NDEBUG the macro
  // just executes it here.
  EXPECT_DEBUG_DEATH(outer.with([&](int&) { inner.with([](int& v) { ++v; }); }), "");
#ifdef NDEBUG
  // The nested use ran in this process and was let through, so it was counted once.
  EXPECT_EQ(nested_short_lock_count(), before + 1);
#else
  // The child process took its count with it, so this one's is unchanged.
  EXPECT_EQ(nested_short_lock_count(), before);
#endif
}

}  // namespace
}  // namespace korvane
