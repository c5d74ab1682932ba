#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/one_shot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "runtime/timeout.hpp"
#include "support/eventually.hpp"
#include "support/run_on.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using testing::run_on;

// Returns once the loop has finished what it was running: a task seen to be on its way to a wait
// is in that wait by then, since nothing else runs on the loop's one thread meanwhile.
void run_after_current_turn(Runtime& runtime) {
  run_on(runtime, []() -> asio::awaitable<void> { co_return; }());
}

// The program's runtime and the tests' are the same: one thread runs every task.
TEST(Runtime, RunsEveryTaskOnOneThread) {
  Runtime runtime;
  std::mutex seen_mutex;
  std::set<std::thread::id> seen;
  std::vector<std::future<void>> done;
  for (int task = 0; task < 16; ++task) {
    done.push_back(asio::co_spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
      for (int step = 0; step < 8; ++step) {
        {
          std::lock_guard lock(seen_mutex);
          seen.insert(std::this_thread::get_id());
        }
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }
    }, asio::use_future));
  }
  for (auto& d : done) d.get();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(*seen.begin(), std::this_thread::get_id());
}

// The processor time this process used while `wall` passed.
std::chrono::microseconds processor_time_during(std::chrono::milliseconds wall) {
  auto used = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
  };
  const auto before = used();
  std::this_thread::sleep_for(wall);
  return std::chrono::duration_cast<std::chrono::microseconds>(used() - before);
}

TEST(Runtime, ALoopWithNothingToDoSleepsRightAfterItsWork) {
  Runtime runtime;
  // Work the way a served request leaves it: handlers that hand on to each other, then nothing.
  for (int round = 0; round < 100; ++round) {
    auto done = asio::post(runtime.executor(), asio::use_future([] { return true; }));
    ASSERT_TRUE(done.get());
  }
  EXPECT_LT(processor_time_during(200ms), 20ms) << "an idle loop sleeps";
}

TEST(RuntimeChannel, DeliversInOrderAndEndsWhenSendersAreGone) {
  Runtime runtime;
  auto [sender, receiver] = make_unbounded_channel<int>(runtime.executor());
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([sender = sender, p] {
      for (int i = 0; i < 1000; ++i) sender.send(p * 1000 + i);
    });
  }
  for (auto& t : producers) t.join();
  sender = {};
  auto received = run_on(runtime, [](ChannelReceiver<int>& rx) -> asio::awaitable<std::vector<int>> {
    std::vector<int> items;
    while (auto item = co_await rx.recv()) items.push_back(*item);
    co_return items;
  }(receiver));
  ASSERT_EQ(received.size(), 4000u);
  // Items of one producer keep their order.
  std::vector<int> last(4, -1);
  for (int item : received) {
    EXPECT_GT(item % 1000, last[item / 1000]);
    last[item / 1000] = item % 1000;
  }
}

TEST(RuntimeChannel, SendAfterReceiverDroppedReportsFalse) {
  Runtime runtime;
  auto [sender, receiver] = make_unbounded_channel<std::string>(runtime.executor());
  EXPECT_TRUE(sender.send("kept"));
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send("dropped"));
  EXPECT_FALSE(ChannelSender<std::string>{}.send("no channel"));
}

// All of a group of items, in order and to a receiver already waiting; or, once the receiver is
// gone, none of them, left with the sender.
TEST(RuntimeChannel, AGroupOfItemsGoesWholeOrStaysWithTheSender) {
  Runtime runtime;
  auto [sender, receiver] = make_unbounded_channel<std::string>(runtime.executor());
  std::atomic<bool> started{false};
  auto receiving = asio::co_spawn(
      runtime.executor(),
      [](ChannelReceiver<std::string>& rx, std::atomic<bool>& started) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> items;
        started = true;
        while (auto item = co_await rx.recv()) items.push_back(std::move(*item));
        co_return items;
      }(receiver, started),
      asio::use_future);
  ASSERT_TRUE(testing::eventually([&] { return started.load(); }));
  run_after_current_turn(runtime);  // the receiver is in its wait by then
  std::array<std::string, 3> group{"head", std::string(1000, 'd'), "end"};
  ASSERT_TRUE(sender.send_all(group));
  ASSERT_TRUE(sender.send("after"));
  sender = {};
  EXPECT_EQ(receiving.get(), (std::vector<std::string>{"head", std::string(1000, 'd'), "end", "after"}));

  auto [kept_sender, dropped] = make_unbounded_channel<std::string>(runtime.executor());
  { auto gone = std::move(dropped); }
  std::array<std::string, 2> refused{"head", std::string(1000, 'd')};
  EXPECT_FALSE(kept_sender.send_all(refused));
  EXPECT_EQ(refused[0], "head");
  EXPECT_EQ(refused[1], std::string(1000, 'd'));
}

TEST(RuntimeChannel, CancelledReceiveEndsAtOnce) {
  Runtime runtime;
  auto [sender, receiver] = make_unbounded_channel<int>(runtime.executor());
  auto outcome = run_on(runtime, [](ChannelReceiver<int>& rx) -> asio::awaitable<std::optional<std::optional<int>>> {
    co_return co_await with_timeout(rx.recv(), 20ms);
  }(receiver));
  EXPECT_FALSE(outcome.has_value());
  // The receiver still works after a cancelled wait.
  sender.send(7);
  auto next = run_on(runtime, [](ChannelReceiver<int>& rx) -> asio::awaitable<std::optional<int>> {
    co_return co_await rx.recv();
  }(receiver));
  EXPECT_EQ(next, 7);
}

asio::awaitable<std::optional<int>> receive_until(ChannelReceiver<int>& receiver, asio::cancellation_slot stop) {
  co_return co_await receiver.recv(stop);
}

// A wait another party calls off: the signal ends it with no value, an item sent afterwards is
// kept for the next receive, and a later signal touches no wait that has ended.
TEST(RuntimeChannel, AReceiveCalledOffByItsSignalEndsWithoutTakingAnItem) {
  Runtime runtime;
  auto [sender, receiver] = make_unbounded_channel<int>(runtime.executor());
  asio::cancellation_signal stop;
  auto waiting = asio::co_spawn(runtime.executor(), receive_until(receiver, stop.slot()), asio::use_future);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  asio::post(runtime.executor(), [&stop] { stop.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::nullopt);
  sender.send(7);
  auto next = run_on(runtime, receive_until(receiver, stop.slot()));
  EXPECT_EQ(next, 7);
  std::promise<void> emitted;
  asio::post(runtime.executor(), [&] {
    stop.emit(asio::cancellation_type::terminal);
    emitted.set_value();
  });
  emitted.get_future().get();
  sender.send(8);
  EXPECT_EQ(receiver.try_recv(), 8);
}

TEST(RuntimeOneShot, FirstValueWinsAcrossThreads) {
  Runtime runtime;
  OneShot<int> slot(runtime.executor());
  std::thread setter([slot] { EXPECT_TRUE(slot.set(1)); });
  setter.join();
  EXPECT_FALSE(slot.set(2));
  auto value = run_on(runtime, [](OneShot<int> s) -> asio::awaitable<std::optional<int>> {
    co_return co_await s.wait();
  }(slot));
  EXPECT_EQ(value, 1);
}

TEST(RuntimeAsyncMutex, SerialisesTasksAndSurvivesCancelledWaiters) {
  Runtime runtime;
  AsyncMutex mutex(runtime.executor());
  std::atomic<int> inside{0};
  std::atomic<int> max_inside{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 50; ++i) {
    done.push_back(asio::co_spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
      auto guard = co_await mutex.lock();
      int now = ++inside;
      int seen = max_inside.load();
      while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {}
      co_await sleep_for(100us);
      --inside;
    }, asio::use_future));
  }
  // A waiter that gives up must not take the lock with it.
  done.push_back(asio::co_spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
    auto guard = co_await with_timeout(mutex.lock(), 1us);
    (void)guard;
  }, asio::use_future));
  for (auto& f : done) f.get();
  EXPECT_EQ(max_inside.load(), 1);
  auto guard = run_on(runtime, [&]() -> asio::awaitable<bool> {
    auto g = co_await with_timeout(mutex.lock(), 1s);
    co_return g.has_value() && static_cast<bool>(*g);
  }());
  EXPECT_TRUE(guard);
}

TEST(RuntimeSpawn, AbortStopsATaskAtItsNextSuspension) {
  Runtime runtime;
  std::atomic<int> ticks{0};
  // What the coroutine uses is a parameter: a lambda's captures die with the closure, which
  // ends with this statement while the task runs on.
  auto handle = spawn_abortable(runtime.executor(), [](std::atomic<int>& counter) -> asio::awaitable<void> {
    for (;;) {
      ++counter;
      co_await sleep_for(1ms);
    }
  }(ticks), "ticker");
  ASSERT_TRUE(testing::eventually([&] { return ticks > 2; }));
  handle.abort();
  EXPECT_TRUE(testing::run_on(runtime, testing::eventually_in_task([&] { return handle.finished(); })));
  int after = ticks;
  std::this_thread::sleep_for(20ms);  // time for ticks a task still running would make
  EXPECT_EQ(ticks.load(), after);
}

TEST(RuntimeSpawn, AFailingDetachedTaskIsCaught) {
  Runtime runtime;
  std::promise<void> reached;
  spawn_detached(runtime.executor(), [](std::promise<void>& started) -> asio::awaitable<void> {
    started.set_value();
    throw std::runtime_error("boom");
    co_return;
  }(reached), "failing");
  reached.get_future().get();
  // Still running: a later task completes.
  EXPECT_TRUE(run_on(runtime, []() -> asio::awaitable<bool> { co_return true; }()));
}

// Tasks that wait on what they hold themselves, as a connection's reader holds its channel: each
// frame owns its wait and the wait owns the frame. The runtime frees them when it goes.
asio::awaitable<void> wait_on_own_channel([[maybe_unused]] std::shared_ptr<int> held, std::atomic<bool>& waiting) {
  auto [sender, receiver] = make_unbounded_channel<int>(co_await asio::this_coro::executor);
  waiting = true;
  (void)co_await receiver.recv();
}

asio::awaitable<void> wait_on_own_slot([[maybe_unused]] std::shared_ptr<int> held, std::atomic<bool>& waiting) {
  OneShot<int> slot(co_await asio::this_coro::executor);
  waiting = true;
  (void)co_await slot.wait();
}

asio::awaitable<void> wait_on_own_mutex([[maybe_unused]] std::shared_ptr<int> held, std::atomic<bool>& waiting) {
  AsyncMutex mutex(co_await asio::this_coro::executor);
  auto first = co_await mutex.lock();
  waiting = true;
  auto second = co_await mutex.lock();
}

TEST(RuntimeShutdown, FreesTasksSuspendedOnItsOwnWaits) {
  using Wait = asio::awaitable<void> (*)(std::shared_ptr<int>, std::atomic<bool>&);
  const std::pair<const char*, Wait> cases[] = {
      {"channel", wait_on_own_channel}, {"one-shot", wait_on_own_slot}, {"mutex", wait_on_own_mutex}};
  for (const auto& [name, wait] : cases) {
    std::weak_ptr<int> watched;
    {
      Runtime runtime;
      auto held = std::make_shared<int>(0);
      watched = held;
      std::atomic<bool> waiting{false};
      spawn_detached(runtime.executor(), wait(std::move(held), waiting), name);
      ASSERT_TRUE(testing::eventually([&] { return waiting.load(); })) << name;
      run_after_current_turn(runtime);  // the task is in its wait by then
    }
    EXPECT_TRUE(watched.expired()) << name;
  }
}

}  // namespace
}  // namespace korvane
