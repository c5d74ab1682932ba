#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "oauth/oauth_flows.hpp"
#include "oauth/oauth_start_reply.hpp"
#include "records/json_text.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timeout.hpp"
#include "support/eventually.hpp"
#include "support/run_on.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using testing::eventually;

OAuthCreds sample_creds(std::string client_id = "client-1") {
  return OAuthCreds{std::move(client_id), Json{{"access_token", "at"}, {"token_type", "Bearer"}, {"expires_in", 3600}}};
}

// A registry on the runtime; each helper runs one registry call as a task and waits for it.
struct Fixture {
  Runtime runtime;
  std::shared_ptr<OAuthFlows> flows;

  explicit Fixture(std::chrono::steady_clock::duration lifetime = kFinishedOAuthFlowLifetime)
      : flows(std::make_shared<OAuthFlows>(runtime.executor(), lifetime)) {}

  template <class T>
  T run(asio::awaitable<T> task) {
    return testing::run_on(runtime, std::move(task));
  }

  void add(const std::string& id) { run(register_oauth_flow(*flows, id)); }
  std::optional<OAuthOutcome> inspect(const std::string& id) { return run(inspect_oauth_flow(*flows, id)); }
  std::optional<OAuthOutcome> take(const std::string& id) { return run(take_oauth_flow(*flows, id)); }
  std::expected<OAuthPoll, std::string> poll(const std::string& id) { return run(poll_oauth_flow(*flows, id)); }
  bool record(const std::string& id, OAuthOutcome outcome) {
    return run(record_oauth_outcome(*flows, id, std::move(outcome)));
  }
  bool finish(const std::string& id, OAuthOutcome outcome) {
    return run(finish_oauth_flow(flows, id, std::move(outcome)));
  }
  void remove(const std::string& id) { run(remove_oauth_flow(*flows, id)); }
  // A task handle is read on the loop.
  bool finished(const TaskHandle& wait) {
    return testing::call_on(runtime, [&] { return wait.finished(); });
  }
  bool finishes(const TaskHandle& wait) {
    return run(testing::eventually_in_task([&] { return wait.finished(); }));
  }

  // A wait task that would run for a long time; `ended` is set only if it runs to its end.
  TaskHandle spawn_wait(std::shared_ptr<std::atomic<bool>> ended) {
    return spawn_abortable(
        runtime.executor(),
        [](std::shared_ptr<std::atomic<bool>> ended) -> asio::awaitable<void> {
          co_await sleep_for(10s);
          *ended = true;
        }(std::move(ended)),
        "test wait");
  }

  // A registered flow whose wait task is attached, as the start leaves it.
  TaskHandle add_waiting(const std::string& id, std::shared_ptr<std::atomic<bool>> ended) {
    add(id);
    TaskHandle wait = spawn_wait(std::move(ended));
    run(attach_wait_task(*flows, id, wait));
    return wait;
  }
};

TEST(OAuthFlows, PendingFlowAnswersNothingAndStays) {
  Fixture fx;
  fx.add("f1");
  EXPECT_FALSE(fx.inspect("f1"));
  EXPECT_FALSE(fx.take("f1"));
  EXPECT_EQ(fx.poll("f1"), OAuthPoll::Waiting);
  // Still registered: an outcome can be recorded.
  EXPECT_TRUE(fx.record("f1", sample_creds()));
}

TEST(OAuthFlows, UnknownIdsAreNoError) {
  Fixture fx;
  EXPECT_FALSE(fx.inspect("nope"));
  EXPECT_FALSE(fx.take("nope"));
  EXPECT_EQ(fx.poll("nope"), OAuthPoll::Waiting);
  EXPECT_FALSE(fx.record("nope", sample_creds()));
  fx.remove("nope");
  fx.remove("nope");
  fx.run(attach_wait_task(*fx.flows, "nope", TaskHandle{}));
  EXPECT_FALSE(fx.inspect("nope"));
}

TEST(OAuthFlows, DoneFlowPollsTrueUntilTaken) {
  Fixture fx;
  fx.add("f1");
  ASSERT_TRUE(fx.record("f1", sample_creds()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fx.poll("f1"), OAuthPoll::Ready);
  EXPECT_EQ(fx.inspect("f1"), OAuthOutcome(sample_creds()));
  EXPECT_EQ(fx.take("f1"), OAuthOutcome(sample_creds()));
  EXPECT_EQ(fx.poll("f1"), OAuthPoll::Waiting);
  EXPECT_FALSE(fx.take("f1"));
}

TEST(OAuthFlows, FailedFlowIsAnsweredOnce) {
  Fixture fx;
  fx.add("polled");
  fx.add("taken");
  ASSERT_TRUE(fx.record("polled", std::unexpected("authorization timed out — try again")));
  ASSERT_TRUE(fx.record("taken", std::unexpected("access_denied")));
  EXPECT_EQ(fx.inspect("polled"), OAuthOutcome(std::unexpected("authorization timed out — try again")));
  EXPECT_EQ(fx.poll("polled"), std::unexpected(std::string("authorization timed out — try again")));
  EXPECT_EQ(fx.poll("polled"), OAuthPoll::Waiting);
  EXPECT_EQ(fx.take("taken"), OAuthOutcome(std::unexpected("access_denied")));
  EXPECT_FALSE(fx.take("taken"));
}

TEST(OAuthFlows, InspectHandsOutACopy) {
  Fixture fx;
  fx.add("f1");
  fx.record("f1", sample_creds());
  auto copy = fx.inspect("f1");
  copy->value().token_response["access_token"] = "changed";
  EXPECT_EQ(fx.take("f1"), OAuthOutcome(sample_creds()));
}

TEST(OAuthFlows, CancelStopsThePendingWaitTask) {
  Fixture fx;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  TaskHandle wait = fx.add_waiting("f1", ended);
  fx.remove("f1");
  EXPECT_TRUE(fx.finishes(wait));
  EXPECT_FALSE(*ended);
  EXPECT_FALSE(fx.inspect("f1"));
  EXPECT_FALSE(fx.record("f1", sample_creds()));  // a late outcome is discarded
}

TEST(OAuthFlows, RecordingReleasesTheHandleWithoutAborting) {
  Fixture fx;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  TaskHandle wait = fx.add_waiting("f1", ended);
  ASSERT_TRUE(fx.record("f1", std::unexpected("token exchange timed out — try again")));
  fx.remove("f1");  // removing a finished flow aborts nothing
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(fx.finished(wait));
  wait.abort();
  EXPECT_TRUE(fx.finishes(wait));
}

TEST(OAuthFlows, OutcomeBeforeAttachIsKept) {
  Fixture fx;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  fx.add("f1");
  ASSERT_TRUE(fx.record("f1", sample_creds()));
  TaskHandle wait = fx.spawn_wait(ended);
  fx.run(attach_wait_task(*fx.flows, "f1", wait));
  EXPECT_EQ(fx.inspect("f1"), OAuthOutcome(sample_creds()));
  fx.remove("f1");
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(fx.finished(wait));  // the handle was released, never stored
  wait.abort();
}

TEST(OAuthFlows, FlowsForTheSameServerAreIndependent) {
  Fixture fx;
  fx.add("a");
  fx.add("b");
  fx.record("a", sample_creds("client-a"));
  fx.record("b", sample_creds("client-b"));
  EXPECT_EQ(fx.take("a"), OAuthOutcome(sample_creds("client-a")));
  EXPECT_EQ(fx.poll("b"), OAuthPoll::Ready);
  fx.remove("b");
  EXPECT_FALSE(fx.inspect("b"));
}

TEST(OAuthFlows, FinishedFlowExpiresAfterItsLifetime) {
  Fixture fx(40ms);
  fx.add("done");
  fx.add("failed");
  ASSERT_TRUE(fx.finish("done", sample_creds()));
  ASSERT_TRUE(fx.finish("failed", std::unexpected("nope")));
  // Present right after the outcome.
  EXPECT_TRUE(fx.inspect("done"));
  EXPECT_TRUE(fx.inspect("failed"));
  EXPECT_TRUE(eventually([&] { return !fx.inspect("done") && !fx.inspect("failed"); }));
  EXPECT_FALSE(fx.take("done"));
}

TEST(OAuthFlows, ExpiryLeavesPendingAndReplacedFlowsAlone) {
  Fixture fx(1ms);
  // A pending flow is never expired.
  fx.add("pending");
  fx.run(expire_oauth_flow(fx.flows, "pending"));
  EXPECT_TRUE(fx.record("pending", sample_creds()));
  // An expiry whose flow was taken meanwhile does nothing, even to a later flow's entry.
  fx.add("taken");
  ASSERT_TRUE(fx.finish("taken", sample_creds()));
  fx.take("taken");
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fx.inspect("taken"));
  // A cancelled flow's outcome starts no expiry.
  EXPECT_FALSE(fx.finish("never-registered", sample_creds()));
}

TEST(OAuthFlows, TheLockIsNotHeldAcrossTheExpiry) {
  Fixture fx(10s);
  fx.add("f1");
  ASSERT_TRUE(fx.finish("f1", sample_creds()));
  // The expiry is asleep; the registry answers at once.
  auto taken = fx.run([](std::shared_ptr<OAuthFlows> flows) -> asio::awaitable<std::optional<std::optional<OAuthOutcome>>> {
    co_return co_await with_timeout(take_oauth_flow(*flows, "f1"), 2s);
  }(fx.flows));
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, OAuthOutcome(sample_creds()));
}

TEST(OAuthFlows, LockedViewAllowsLookThenTake) {
  Fixture fx;
  fx.add("f1");
  fx.record("f1", sample_creds());
  auto outcome = fx.run([](std::shared_ptr<OAuthFlows> flows) -> asio::awaitable<std::optional<OAuthOutcome>> {
    auto locked = co_await flows->lock();
    EXPECT_TRUE(locked);
    EXPECT_TRUE(locked.inspect("f1"));
    co_return locked.take("f1");
  }(fx.flows));
  EXPECT_EQ(outcome, OAuthOutcome(sample_creds()));
  EXPECT_FALSE(fx.inspect("f1"));
}

TEST(OAuthFlows, ConcurrentCallersSeeOneOutcome) {
  Fixture fx;
  constexpr int kFlows = 50;
  for (int i = 0; i < kFlows; ++i) fx.add("f" + std::to_string(i));
  std::atomic<int> taken{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kFlows; ++i) {
        const std::string id = "f" + std::to_string(i);
        fx.record(id, sample_creds());
        if (auto outcome = fx.take(id); outcome && *outcome) ++taken;
      }
    });
  }
  for (auto& c : callers) c.join();
  // Each flow's credentials were taken exactly once.
  EXPECT_EQ(taken.load(), kFlows);
}

TEST(OAuthFlows, StartReplyWrittenByteForByte) {
  EXPECT_EQ(write_compact(write_oauth_start_reply({"6f1c2d3e-0000-4000-8000-000000000001",
                                                   "https://auth.example.test/authorize?a=1&b=\"2\""})),
            R"({"flowId":"6f1c2d3e-0000-4000-8000-000000000001",)"
            R"("authUrl":"https://auth.example.test/authorize?a=1&b=\"2\""})");
}

}  // namespace
}  // namespace korvane
