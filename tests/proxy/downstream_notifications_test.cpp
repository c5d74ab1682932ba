/*
 * Checks that what the connection side tells the sink reaches each registered proxy client as a
 * JSON-RPC notification, in order. The sink passes a message to the clients registered at that
 * moment, and a forwarding task per client then sends it, so arrival is asynchronous and the tests
 * poll for it. A failed send ends that client's forwarding but keeps its entry, while removing the
 * client ends both.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "downstream_test_support.hpp"
#include "proxy/downstream_registry.hpp"
#include "proxy/downstream_sink.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/proxy_state.hpp"

namespace korvane {
namespace {

using namespace korvane::testing;

class ProxyDownstreamNotifications : public ::testing::Test {
 protected:
  Runtime runtime;
  std::shared_ptr<ProxyState> state = std::make_shared<ProxyState>(runtime.executor());
  ProxyDownstreamSink sink{state};
};

const Json kProgress = {{"progressToken", -7}, {"progress", 1}, {"total", 2}, {"message", "half"}};
const Json kLogging = {{"level", "info"}, {"logger", "scripted"}, {"data", {{"n", 1}}}};

// What the sink is told, and what every client then receives, in the same order.
void tell_everything(DownstreamSink& sink) {
  // The kinds are interleaved, so separate queues per kind could show up as a different order from
  // kEverything.
  sink.list_changed(ListChangedKind::Tools);
  sink.progress(kProgress);
  sink.list_changed(ListChangedKind::Resources);
  sink.logging_message(kLogging);
  sink.resource_updated(Json{{"uri", "test://a"}});
  sink.list_changed(ListChangedKind::Prompts);
}
const std::vector<ReceivedNotification> kEverything = {
    {"notifications/tools/list_changed", Json()},
    {"notifications/progress", kProgress},
    {"notifications/resources/list_changed", Json()},
    {"notifications/message", kLogging},
    {"notifications/resources/updated", Json{{"uri", "test://a"}}},
    {"notifications/prompts/list_changed", Json()},
};

TEST_F(ProxyDownstreamNotifications, EveryClientGetsEveryNotificationInOrder) {
  // Capabilities play no part, and neither does the endpoint a client came through.
  auto a = register_session(*state, runtime, "a", Json::object());
  auto b = register_session(*state, runtime, "b", Json{{"sampling", Json::object()}});
  call_on(runtime, [&] { tell_everything(sink); });
  for (const auto* session : {&a, &b}) {
    // Waits for at least the expected number and then compares the whole list, so an extra or
    // misplaced notification fails as well.
    ASSERT_TRUE(eventually([&] { return session->client->notifications().size() >= kEverything.size(); }));
    EXPECT_EQ(session->client->notifications(), kEverything);
  }
  EXPECT_TRUE(list_flows(*state).empty());  // notifications are not flows
}

TEST_F(ProxyDownstreamNotifications, ManyNotificationsKeepTheirOrderPerClient) {
  auto a = register_session(*state, runtime, "a", Json::object());
  auto b = register_session(*state, runtime, "b", Json::object());
  constexpr int kCount = 200;
  call_on(runtime, [&] {
    for (int i = 0; i < kCount; ++i) sink.progress(Json{{"progressToken", "t"}, {"progress", i}});
  });
  for (const auto* session : {&a, &b}) {
    ASSERT_TRUE(eventually([&] { return session->client->notifications().size() >= kCount; }));
    auto got = session->client->notifications();
    // Must hold before the loop, which indexes got up to 199; the values then have to run 0, 1, 2
    // and so on without a gap.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[i].params["progress"], i);
  }
}

TEST_F(ProxyDownstreamNotifications, AResourceUpdateWithoutAUriIsNotPassedOn) {
  auto a = register_session(*state, runtime, "a", Json::object());
  call_on(runtime, [&] {
    // No uri, a uri that is not a string, and no params at all are each dropped. The good update
    // goes last: with order kept per client, a bad one let through would arrive before it and fail
    // the comparison. Only its uri is passed on; extra is left out.
    sink.resource_updated(Json::object());
    sink.resource_updated(Json{{"uri", 5}});
    sink.resource_updated(Json());
    sink.resource_updated(Json{{"uri", "test://b"}, {"extra", true}});
  });
  ASSERT_TRUE(eventually([&] { return !a.client->notifications().empty(); }));
  EXPECT_EQ(a.client->notifications(),
            (std::vector<ReceivedNotification>{{"notifications/resources/updated", Json{{"uri", "test://b"}}}}));
}

TEST_F(ProxyDownstreamNotifications, AClientRegisteredLaterGetsOnlyWhatFollows) {
  auto a = register_session(*state, runtime, "a", Json::object());
  call_on(runtime, [&] { sink.list_changed(ListChangedKind::Tools); });
  // Joins between the two broadcasts: the first client receives both, this one only the second,
  // since earlier notifications are not replayed.
  auto b = register_session(*state, runtime, "b", Json::object());
  call_on(runtime, [&] { sink.list_changed(ListChangedKind::Prompts); });
  ASSERT_TRUE(eventually([&] { return a.client->notifications().size() >= 2 && !b.client->notifications().empty(); }));
  EXPECT_EQ(a.client->notifications().size(), 2u);
  EXPECT_EQ(b.client->notifications(),
            (std::vector<ReceivedNotification>{{"notifications/prompts/list_changed", Json()}}));
}

TEST_F(ProxyDownstreamNotifications, AFailedSendEndsOnlyThatClientsForwarding) {
  auto live = register_session(*state, runtime, "live", Json::object());
  auto broken = open_broken_session(runtime);
  call_on(runtime, [&] { register_downstream_client(*state, broken.proxy_side->peer(), "broken", Json::object()); });
  call_on(runtime, [&] { sink.list_changed(ListChangedKind::Tools); });
  // The first failure has to happen before the next two are sent; otherwise they could be queued
  // while the task is still running.
  ASSERT_TRUE(eventually([&] { return broken.broken->sends >= 1; }));
  call_on(runtime, [&] {
    sink.list_changed(ListChangedKind::Resources);
    sink.list_changed(ListChangedKind::Prompts);
  });
  ASSERT_TRUE(eventually([&] { return live.client->notifications().size() >= 3; }));
  // Nothing signals that a send did not happen, so the test allows 50 ms for a wrong second one to
  // show.
  std::this_thread::sleep_for(50ms);
  // Its task ended at the first failure; the later copies went nowhere.
  EXPECT_EQ(broken.broken->sends, 1);
  // The entry stays until the connection side removes it or its session ends.
  EXPECT_EQ(list_downstream_clients(*state), (std::vector<std::string>{"live", "broken"}));
}

TEST_F(ProxyDownstreamNotifications, RemovingAClientEndsItsForwarding) {
  auto a = register_session(*state, runtime, "a", Json::object());
  auto b = register_session(*state, runtime, "b", Json::object());
  // Ids are given from 1 in order of registration, so this removes the first client.
  call_on(runtime, [&] { sink.remove_client(1); });
  call_on(runtime, [&] { sink.list_changed(ListChangedKind::Tools); });
  ASSERT_TRUE(eventually([&] { return !b.client->notifications().empty(); }));
  // The other client having its copy shows that the broadcast went out; the pause gives a stray
  // copy for the removed one time to arrive.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(a.client->notifications().empty());
  EXPECT_EQ(nested_short_lock_count(), 0u);
}

}  // namespace
}  // namespace korvane
