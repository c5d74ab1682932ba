/*
 * Server notifications go in through an McpClientHandler and are checked at the two places they
 * come out: the manager's event channel, which the tests call the window, and the client hooks,
 * which they call the sink. The fixture wires both to one manager. Most tests hand a notification
 * straight to a handler, run it to completion and drain the channel once; the scripted Node server
 * delivers over a real connection, so that test has to poll. Progress whose token the manager
 * knows as its own must show in the channel but not in the hooks.
 */
#include <gtest/gtest.h>

#include "raw_peer.hpp"
#include "runtime/timeout.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [sender, receiver] = make_unbounded_channel<McpEvent>(runtime.executor());
    manager->set_event_sender(std::move(sender));
    events = std::move(receiver);
    manager->set_client_hooks(sink);
  }
  // Takes what is queued now and returns without waiting, so an empty result says nothing about
  // events still on their way.
  std::vector<McpEvent> drain_events() {
    std::vector<McpEvent> out;
    while (auto event = events.try_recv()) out.push_back(std::move(*event));
    return out;
  }
  // Blocks until the handler's coroutine has ended, which is why the tests can drain and check
  // right after it. The empty PeerHandle fits because no server stands behind these notifications.
  void notify(const McpClientHandler& handler, std::string method, Json params) {
    run_on(runtime, const_cast<McpClientHandler&>(handler).handle_notification(
                        PeerHandle{}, JsonRpcNotification{std::move(method), std::move(params)}));
  }

  // Declared first and so destroyed last: the event channel is built on its executor.
  Runtime runtime;
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
  std::shared_ptr<RecordingHooks> sink = std::make_shared<RecordingHooks>();
  ChannelReceiver<McpEvent> events;
};

TEST_F(NotificationsTest, AScriptedServersNotificationsReachTheWindowAndTheSink) {
  // Registered before the server starts, so the token is already known as our own when its
  // progress arrives.
  manager->add_own_progress_token("run-own");
  auto started = start_node_peer(runtime, {peer_script("scripted_server.mjs").string()}, handler_for(manager));
  ASSERT_TRUE(started.service) << started.service.error();
  auto service = *started.service;
  auto result = run_on(runtime, service->peer().request(
                                    "tools/call", Json{{"name", "notify_all"}, {"arguments", Json::object()},
                                                       {"_meta", {{"progressToken", "run-own"}}}}));
  ASSERT_TRUE(result) << result.error().message();
  // Each notification is handled on a task of its own: wait until all have landed.
  std::vector<McpEvent> seen;
  // Six is three catalog changes plus three progress events; the log message and the resource
  // update go to the hooks alone. A timeout here is not checked, since the counts below would then
  // fail.
  testing::eventually([&] {
    for (auto& e : drain_events()) seen.push_back(std::move(e));
    return seen.size() >= 6;
  });
  std::this_thread::sleep_for(50ms);  // time for an event too many to come
  for (auto& e : drain_events()) seen.push_back(std::move(e));

  // The order of arrival is not fixed, so kinds are compared as a multiset, in which a duplicate
  // still shows.
  std::multiset<std::string> kinds;
  std::map<std::string, McpProgressEvent> progress;
  for (const auto& event : seen) {
    if (auto* changed = std::get_if<McpCatalogChangedEvent>(&event)) {
      EXPECT_EQ(changed->server_id, "srv");
      kinds.insert(changed->kind);
    } else if (auto* p = std::get_if<McpProgressEvent>(&event)) {
      progress[p->token] = *p;
    } else {
      ADD_FAILURE() << "unexpected event";
    }
  }
  EXPECT_EQ(kinds, (std::multiset<std::string>{"prompts", "resources", "tools"}));
  ASSERT_EQ(progress.size(), 3u);
  // The integer token -7 is turned into text for the event.
  EXPECT_EQ(progress["-7"].total, 2.0);
  EXPECT_EQ(progress["-7"].message, "half");
  EXPECT_EQ(progress["bare"].progress, 0.5);
  // Fields the server left out stay empty instead of becoming zero or an empty string.
  EXPECT_FALSE(progress["bare"].total);
  EXPECT_FALSE(progress["bare"].message);
  EXPECT_EQ(progress["run-own"].progress, 3.0);

  std::lock_guard lock(sink->mutex);
  std::multiset<ListChangedKind> changes(sink->list_changes.begin(), sink->list_changes.end());
  EXPECT_EQ(changes, (std::multiset<ListChangedKind>{ListChangedKind::Tools, ListChangedKind::Resources,
                                                     ListChangedKind::Prompts}));
  ASSERT_EQ(sink->log_messages.size(), 1u);
  EXPECT_EQ(sink->log_messages[0], (Json{{"data", {{"n", 1}}}, {"level", "info"}, {"logger", "scripted"}}));
  ASSERT_EQ(sink->resource_updates.size(), 1u);
  EXPECT_EQ(sink->resource_updates[0], (Json{{"uri", "test://a"}}));
  // Our own run's progress stays with the window; the integer token stays an integer.
  ASSERT_EQ(sink->progresses.size(), 2u);
  std::set<std::string> tokens;
  // dump() keeps the JSON type visible: the integer gives -7, while a token turned into a string
  // would give "-7" with quotes.
  for (const auto& p : sink->progresses) tokens.insert(p["progressToken"].dump());
  EXPECT_EQ(tokens, (std::set<std::string>{"-7", "\"bare\""}));
  run_on(runtime, service->cancel_and_wait());
}

// All four notifications reach the channel, but only the last two reach the hooks. Releasing a run
// makes its token foreign again, so "run-a" is held back the first time and passed on the second.
TEST_F(NotificationsTest, ProgressOfTheApplicationsRunsIsNotPassedOn) {
  McpClientHandler handler("srv", manager);
  auto progress = [](Json token) { return Json{{"progressToken", std::move(token)}, {"progress", 1}}; };
  manager->register_run("run-a", RunningCall{PeerHandle{}, Json(4)});
  notify(handler, "notifications/progress", progress("run-a"));
  manager->add_own_progress_token("run-b");
  notify(handler, "notifications/progress", progress("run-b"));
  manager->release_run("run-a");
  manager->release_run("run-b");
  notify(handler, "notifications/progress", progress("run-a"));
  notify(handler, "notifications/progress", progress(Json(-7)));
  auto seen = drain_events();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(std::get<McpProgressEvent>(seen[3]).token, "-7");
  std::lock_guard lock(sink->mutex);
  ASSERT_EQ(sink->progresses.size(), 2u);
  EXPECT_EQ(sink->progresses[0], progress("run-a"));
  EXPECT_EQ(sink->progresses[1], progress(Json(-7)));
}

TEST_F(NotificationsTest, IgnoredAndMalformedNotificationsDoNothing) {
  McpClientHandler handler("srv", manager);
  notify(handler, "notifications/cancelled", Json{{"requestId", 1}});
  notify(handler, "notifications/elicitation/complete", Json{{"elicitationId", "x"}});
  notify(handler, "notifications/custom", Json::object());
  // A token of 1.5 is neither a string nor an integer, and the next notification has no progress
  // value; both are dropped without an event.
  notify(handler, "notifications/progress", Json{{"progressToken", 1.5}, {"progress", 1}});
  notify(handler, "notifications/progress", Json{{"progressToken", "t"}});
  EXPECT_TRUE(drain_events().empty());
  std::lock_guard lock(sink->mutex);
  EXPECT_TRUE(sink->progresses.empty());
  EXPECT_TRUE(sink->list_changes.empty());
}

TEST_F(NotificationsTest, WithoutASinkOnlyTheWindowHears) {
  // With null hooks the handler must still run through: the list change gives one event, even with
  // null params, and the log message gives none.
  manager->set_client_hooks(nullptr);
  McpClientHandler handler("srv", manager);
  notify(handler, "notifications/tools/list_changed", Json());
  notify(handler, "notifications/message", Json{{"level", "info"}, {"data", 1}});
  auto seen = drain_events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<McpCatalogChangedEvent>(seen[0]).kind, "tools");
}

}  // namespace
}  // namespace korvane
