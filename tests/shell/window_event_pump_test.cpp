/*
 * Drives the event pump against a fake page whose posted work and script completion the test
 * controls by hand. Pushed events gather in the pump, a posted round hands them to the page as one
 * script, and the next round waits until that script has finished. The tests therefore alternate
 * push, run_posted and finish_script, and compare the scripts the page received. The last test
 * pushes from several threads while the test's own thread plays the page.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/window_event_pump.hpp"
#include "support/fake_page.hpp"

namespace korvane {
namespace {

using testing::FakePage;
using Scripts = std::vector<std::vector<std::string>>;

// Without a key an event is never replaced by a later one.
WindowEvent event(std::string name, std::string payload, std::string key = {}) {
  return {std::move(name), std::move(payload), std::move(key)};
}

TEST(ShellWindowEventPump, EventsEmittedWhileThePageRunsAScriptGoTogetherInTheNext) {
  FakePage page;
  WindowEventPump pump(page.post(), page.run_script());
  pump.push(event("a", "1"));
  page.run_posted();
  pump.push(event("b", "2"));
  // An empty payload reaches the page as null.
  pump.push(event("c", ""));
  // The payload holds a quote and a closing bracket, which must arrive unchanged as data and not
  // end the call early.
  pump.push(event("d", R"js({"x":"\");alert(1)"})js"));
  // The first script has not finished, so this run must send nothing.
  page.run_posted();
  EXPECT_EQ(page.scripts(), (Scripts{{"a 1"}}));

  page.finish_script();
  page.run_posted();
  EXPECT_EQ(page.scripts(), (Scripts{{"a 1"}, {"b 2", "c null", R"js(d {"x":"\");alert(1)"})js"}}));
  page.finish_script();
  page.run_posted();
  EXPECT_EQ(page.scripts().size(), 2u) << "nothing left to send";

  // An idle page gets the next event at once; after a round it has a frame to itself.
  pump.push(event("e", "5"));
  page.run_posted();
  EXPECT_EQ(page.scripts().back(), (std::vector<std::string>{"e 5"}));
  using std::chrono::milliseconds;
  // Five events need only four posts: 0 ms for a, 16 ms after each of the two finished scripts,
  // and 0 ms for e on the idle page.
  EXPECT_EQ(page.delays(),
            (std::vector<milliseconds>{milliseconds(0), milliseconds(16), milliseconds(16), milliseconds(0)}));
}

TEST(ShellWindowEventPump, AKeyedEventReplacesTheGatheredOneWithItsKeyAndComesAfterWhatCameBefore) {
  // A newer event takes its own place at the end, not that of the one it replaces: p 1, s 10, p 2,
  // s 11, p 3 under one key leaves s 10, s 11, p 3. Keeping the old place would show p 3 before
  // the events that preceded it.
  struct Case {
    const char* what;
    std::vector<WindowEvent> gathered;
    std::vector<std::string> sent;
  } cases[] = {
      {"the newest of a key, after the events between",
       {event("p", "1", "run"), event("s", "10"), event("p", "2", "run"), event("s", "11"), event("p", "3", "run")},
       {"s 10", "s 11", "p 3"}},
      {"each key on its own",
       {event("p", "1", "run-a"), event("p", "1", "run-b"), event("p", "2", "run-a")},
       {"p 1", "p 2"}},
      {"events without a key all go", {event("s", "1"), event("s", "1"), event("f", "2")}, {"s 1", "s 1", "f 2"}},
  };
  for (const auto& c : cases) {
    FakePage page;
    WindowEventPump pump(page.post(), page.run_script());
    // Keeps the page busy, so that all the events of the case gather before the next round.
    pump.push(event("first", "0"));
    page.run_posted();
    for (const auto& e : c.gathered) pump.push(e);
    page.finish_script();
    page.run_posted();
    EXPECT_EQ(page.scripts(), (Scripts{{"first 0"}, c.sent})) << c.what;
  }
}

TEST(ShellWindowEventPump, WorkAfterTheEventsFollowsThoseEmittedBeforeItWithoutWaitingForTheRound) {
  FakePage page;
  WindowEventPump pump(page.post(), page.run_script());
  std::vector<std::size_t> scripts_before_work;
  auto note = [&] { scripts_before_work.push_back(page.scripts().size()); };
  pump.after_events(note);
  page.run_posted();
  pump.push(event("a", "1"));
  page.run_posted();
  pump.push(event("b", "2"));
  pump.push(event("p", "3", "run"));
  pump.after_events(note);
  // Pushed after the work but before the posted run, so it travels in the same script as b and p.
  pump.push(event("c", "4"));
  page.run_posted();
  // The first work ran with nothing sent. The second saw two scripts although the first script had
  // not finished.
  EXPECT_EQ(scripts_before_work, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(page.scripts(), (Scripts{{"a 1"}, {"b 2", "p 3", "c 4"}}));

  // The round still running paces what follows, as before.
  pump.push(event("d", "5"));
  page.run_posted();
  EXPECT_EQ(page.scripts().size(), 2u);
  page.finish_script();
  page.run_posted();
  EXPECT_EQ(page.scripts().back(), (std::vector<std::string>{"d 5"}));
}

TEST(ShellWindowEventPump, AScriptCarriesAtMostItsLimitAndTheRestFollowInOrder) {
  FakePage page;
  WindowEventPump pump(page.post(), page.run_script(), {.max_events_per_script = 2});
  pump.push(event("a", "0"));
  page.run_posted();
  for (int i = 1; i <= 5; ++i) pump.push(event("a", std::to_string(i)));
  // From here scripts finish by themselves, so a single run_posted goes through all the rounds:
  // five events at two each make scripts of 2, 2 and 1.
  page.run_scripts_at_once();
  page.run_posted();
  EXPECT_EQ(page.scripts(), (Scripts{{"a 0"}, {"a 1", "a 2"}, {"a 3", "a 4"}, {"a 5"}}));
}

TEST(ShellWindowEventPump, EventsFromManyThreadsKeepEachThreadsOrderAndItsNewestKeyedOne) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  FakePage page;
  page.run_scripts_at_once();
  WindowEventPump pump(page.post(), page.run_script(), {.max_events_per_script = 64});
  std::vector<std::jthread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&pump, t] {
      for (int i = 0; i < kEach; ++i) {
        // The s events have no key, so all must arrive; the p events share a key per thread, so
        // older ones may be dropped.
        pump.push(event("s" + std::to_string(t), std::to_string(i)));
        pump.push(event("p" + std::to_string(t), std::to_string(i), "run" + std::to_string(t)));
      }
    });
  std::atomic<bool> sent{false};
  // Clearing the vector joins the senders, so sent turns true only after their last push. This
  // runs on a thread of its own because the test thread has to keep playing the page.
  std::jthread joiner([&] {
    senders.clear();
    sent = true;
  });
  while (!sent) page.run_posted();
  // Picks up what was pushed after the loop's last run.
  page.run_posted();

  std::vector<int> next_status(kThreads, 0);
  std::vector<int> last_progress(kThreads, -1);
  for (const auto& script : page.scripts())
    for (const auto& line : script) {
      // A line looks like "s2 17": the thread is the one digit at index 1 and the number starts at
      // index 3, so kThreads must stay below 11.
      const int t = line[1] - '0';
      const int i = std::stoi(line.substr(3));
      if (line[0] == 's') {
        EXPECT_EQ(i, next_status[t]) << line;
        next_status[t] = i + 1;
      } else {
        // Gaps are fine here, going back or repeating is not; starting from -1 lets 0 count as
        // progress.
        EXPECT_GT(i, last_progress[t]) << line;
        last_progress[t] = i;
      }
    }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(next_status[t], kEach) << "every status of thread " << t;
    EXPECT_EQ(last_progress[t], kEach - 1) << "the last progress of thread " << t;
  }
}

}  // namespace
}  // namespace korvane
