/*
 * Checks how the proxy caps, numbers, keeps and announces its flows. The first tests call the
 * steps directly: cutting an oversized text, counting tokens, writing summaries and details as
 * JSON. The later ones use a ProxyFixture state, where record_flow or record_flow_later stores a
 * flow under a new id with capped texts, list_flows and find_flow read it back, and a
 * ProxyFlowEvent carries its summary to the receiver. A sender has to be installed before a flow
 * is recorded for its event to arrive. Ids start at 1 and keep counting past overflow and
 * clearing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "proxy/flow_log.hpp"
#include "proxy/flow_payload.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy_test_support.hpp"
#include "records/json_text.hpp"

namespace korvane {
namespace {

using testing::ProxyFixture;

// Repeats a whole string, which the fill constructor of std::string cannot do for "é": that
// character is two bytes, so 70,000 of them make 140,000 bytes.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(unit);
  return out;
}

// The limit itself is still allowed: a text of exactly kFlowPayloadLimit bytes comes back without
// a marker and with nothing cut.
TEST(ProxyFlowLog, CapKeepsShortTexts) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kFlowPayloadLimit}) {
    const std::string text(size, 'a');
    const auto capped = cap_flow_payload(text);
    EXPECT_EQ(capped.text, text);
    EXPECT_EQ(capped.cut_chars, 0u);
  }
}

// The marker's 15 bytes count toward the 65,536-byte limit, so at most 65,521 bytes of the text
// stay. When that point falls inside a UTF-8 character, the cut moves back to the character's
// first byte.
TEST(ProxyFlowLog, CapCutsBeforeACharacter) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t kept_bytes;
    std::uint64_t cut_chars;
  };
  // A three-byte character on bytes 65,520 to 65,522 is cut whole.
  std::string three_byte_at_cut = std::string(65'520, 'a') + "€" + std::string(100, 'b');
  // A four-byte character on bytes 65,518 to 65,521.
  std::string four_byte_at_cut = std::string(65'518, 'a') + "🚀" + std::string(100, 'b');
  // A two-byte character that ends right before the cut stays.
  std::string two_byte_before_cut = std::string(65'519, 'a') + "é" + std::string(100, 'b');
  // For 70,000 "é", a cut at 65,521 bytes would split a character, so 65,520 bytes or 32,760
  // characters stay and 37,240 are cut. In the three-byte case, 101 is the "€" plus the 100 "b".
  const Case cases[] = {
      {"ascii one over", std::string(65'537, 'a'), 65'521, 16},
      {"two-byte characters", repeat("é", 70'000), 65'520, 37'240},
      {"three-byte at cut", three_byte_at_cut, 65'520, 101},
      {"four-byte at cut", four_byte_at_cut, 65'518, 101},
      {"two-byte before cut", two_byte_before_cut, 65'521, 100},
  };
  for (const auto& c : cases) {
    const auto capped = cap_flow_payload(c.text);
    EXPECT_EQ(capped.text.size(), c.kept_bytes + kFlowTruncatedMarker.size()) << c.name;
    EXPECT_EQ(capped.text.substr(0, c.kept_bytes), c.text.substr(0, c.kept_bytes)) << c.name;
    EXPECT_TRUE(capped.text.ends_with("… (truncated)")) << c.name;
    EXPECT_LE(capped.text.size(), kFlowPayloadLimit) << c.name;
    EXPECT_TRUE(is_valid_utf8(capped.text)) << c.name;
    EXPECT_EQ(capped.cut_chars, c.cut_chars) << c.name;
    // Capping again changes nothing.
    const auto again = cap_flow_payload(capped.text);
    // The capped text is itself within the limit, so it passes as a short one: no second marker,
    // and the earlier cut count is not carried along.
    EXPECT_EQ(again.text, capped.text) << c.name;
    EXPECT_EQ(again.cut_chars, 0u) << c.name;
  }
  // The ellipsis takes three bytes in UTF-8, the space and "(truncated)" twelve. The kept_bytes
  // values above rest on this sum.
  EXPECT_EQ(kFlowTruncatedMarker.size(), 15u);
}

// The ring keeps 500 flows: a capped text keeps no room beyond its cap, so the flows of large
// answers do not hold every answer's memory.
TEST(ProxyFlowLog, ACappedTextLetsTheRestOfItsRoomGo) {
  // The input is 20 MiB. Merely shortening that string in place would keep its large buffer, since
  // resizing a std::string down does not give capacity back.
  const auto capped = cap_flow_payload(std::string(std::size_t(20) << 20, 'a'));
  EXPECT_EQ(capped.text.size(), kFlowPayloadLimit);
  EXPECT_LE(capped.text.capacity(), kFlowPayloadLimit);
}

TEST(ProxyFlowLog, TextsAndTokensOfAFlow) {
  // A counter that is easy to follow: one token per byte.
  const TokenCounter bytes = [](std::string_view text) { return std::uint64_t{text.size()}; };
  const auto small = cap_flow_texts("{}", "{\"ok\":true}", bytes);
  EXPECT_EQ(small.req_json, "{}");
  EXPECT_EQ(small.res_json, "{\"ok\":true}");
  EXPECT_EQ(small.tokens, 2u + 11u);

  const auto large = cap_flow_texts(std::string(65'537, 'a'), repeat("é", 70'000), bytes);
  // A cut text counts as its capped form, marker included, plus one token for every four
  // characters cut: 65,521 + 15 and 16 / 4 for the request, 65,520 + 15 and 37,240 / 4 = 9,310 for
  // the response.
  EXPECT_EQ(large.tokens, 65'536u + 16 / 4 + 65'535u + 37'240 / 4);

  // The program's own estimate: "hello world" is two o200k_base tokens.
  EXPECT_EQ(cap_flow_texts("", "hello world").tokens, 2u);
}

// The quotes in server_name give the writers something to escape, and the timing parts add up to
// ms: 3 + 37 + 2 = 42.
ProxyFlow sample_flow() {
  ProxyFlow flow;
  flow.id = 7;
  flow.ts_ms = 1'700'000'000'123;
  flow.server_id = "3f2a";
  flow.server_name = "Git \"Hub\"";
  flow.slug = "git-hub";
  flow.client = "claude-ai";
  flow.method = "tools/call git-hub__search";
  flow.status = 200;
  flow.ms = 42;
  flow.timing = {3, 37, 2};
  flow.tokens = 120;
  flow.direction = "in";
  return flow;
}

TEST(ProxyFlowLog, SummaryWrittenByteForByte) {
  EXPECT_EQ(write_compact(write_proxy_flow(sample_flow())),
            R"({"id":7,"tsMs":1700000000123,"serverId":"3f2a","serverName":"Git \"Hub\"","slug":"git-hub",)"
            R"("client":"claude-ai","method":"tools/call git-hub__search","status":200,"ms":42,"timing":[3,37,2],)"
            R"("tokens":120,"direction":"in"})");

  // A refused request: no route, so "serverId" is null and the name empty.
  ProxyFlow refused;
  refused.id = 1;
  refused.client = "127.0.0.1:50123";
  refused.method = "POST /mcp/nowhere";
  refused.slug = "nowhere";
  refused.status = 404;
  EXPECT_EQ(write_compact(write_proxy_flow(refused)),
            R"({"id":1,"tsMs":0,"serverId":null,"serverName":"","slug":"nowhere","client":"127.0.0.1:50123",)"
            R"("method":"POST /mcp/nowhere","status":404,"ms":0,"timing":[0,0,0],"tokens":0,"direction":"in"})");
}

TEST(ProxyFlowLog, DetailWrittenByteForByte) {
  ProxyFlowDetail detail;
  // Assigning through the base reference fills only the ProxyFlow part; the two JSON texts belong
  // to ProxyFlowDetail and are set separately.
  static_cast<ProxyFlow&>(detail) = sample_flow();
  detail.direction = "out";
  detail.req_json = "{\n  \"a\": \"é\\n\"\n}";
  detail.res_json = "{}";
  EXPECT_EQ(write_compact(write_proxy_flow_detail(detail)),
            R"({"id":7,"tsMs":1700000000123,"serverId":"3f2a","serverName":"Git \"Hub\"","slug":"git-hub",)"
            R"("client":"claude-ai","method":"tools/call git-hub__search","status":200,"ms":42,"timing":[3,37,2],)"
            R"("tokens":120,"direction":"out","reqJson":"{\n  \"a\": \"é\\n\"\n}","resJson":"{}"})");
  EXPECT_EQ(summarize_flow(detail), static_cast<const ProxyFlow&>(detail));
  EXPECT_EQ(write_compact(write_proxy_flows({})), "[]");
  EXPECT_EQ(write_compact(write_proxy_flows({sample_flow(), sample_flow()})),
            "[" + write_compact(write_proxy_flow(sample_flow())) + "," +
                write_compact(write_proxy_flow(sample_flow())) + "]");
}

ProxyFlowDetail flow_with(std::string method, std::string req = "{}", std::string res = "{}") {
  ProxyFlowDetail flow;
  flow.id = 999;  // ignored by the log
  flow.method = std::move(method);
  flow.req_json = std::move(req);
  flow.res_json = std::move(res);
  return flow;
}

TEST(ProxyFlowLog, RingKeepsTheLast500) {
  ProxyFixture fx;
  // The 501st flow pushes out the first, leaving ids 2 to 501.
  for (int i = 1; i <= 501; ++i) record_flow(fx.state, flow_with("m" + std::to_string(i)));
  const auto flows = list_flows(fx.state);
  ASSERT_EQ(flows.size(), 500u);
  EXPECT_EQ(flows.front().id, 2u);
  EXPECT_EQ(flows.front().method, "m2");
  EXPECT_EQ(flows.back().id, 501u);
  for (std::size_t i = 1; i < flows.size(); ++i) EXPECT_EQ(flows[i].id, flows[i - 1].id + 1);
  EXPECT_FALSE(find_flow(fx.state, 1));
  EXPECT_EQ(find_flow(fx.state, 2)->method, "m2");
  EXPECT_FALSE(find_flow(fx.state, 502));
}

TEST(ProxyFlowLog, ClearKeepsTheNumbering) {
  ProxyFixture fx;
  EXPECT_TRUE(list_flows(fx.state).empty());
  for (int i = 0; i < 502; ++i) record_flow(fx.state, flow_with("m"));
  // Clearing empties the ring but not the counter: after 502 flows the next one gets 503, so an id
  // from before the clear is not used again.
  clear_flows(fx.state);
  EXPECT_TRUE(list_flows(fx.state).empty());
  EXPECT_FALSE(find_flow(fx.state, 502));
  record_flow(fx.state, flow_with("next"));
  const auto flows = list_flows(fx.state);
  ASSERT_EQ(flows.size(), 1u);
  EXPECT_EQ(flows[0].id, 503u);
}

TEST(ProxyFlowLog, StoresCappedTextsAndFindsThem) {
  ProxyFixture fx;
  record_flow(fx.state, flow_with("big", std::string(70'000, 'q'), repeat("é", 40'000)));
  const auto stored = find_flow(fx.state, 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->id, 1u);
  EXPECT_EQ(stored->req_json, std::string(65'521, 'q') + "… (truncated)");
  EXPECT_EQ(stored->res_json, repeat("é", 32'760) + "… (truncated)");
}

TEST(ProxyFlowLog, EveryFlowIsAnnouncedWithItsSummary) {
  ProxyFixture fx;
  // Recorded before a sender exists: still listed, its event lost.
  record_flow(fx.state, flow_with("early"));
  fx.install_sender();
  record_flow(fx.state, flow_with("late", std::string(70'000, 'x'), "{}"));
  clear_flows(fx.state);  // sends nothing
  const auto events = fx.drain_events();
  // Only "late" is announced: "early" came before the sender, and the clear is silent. The id is 2
  // because the unannounced flow used up 1.
  ASSERT_EQ(events.size(), 1u);
  const auto& flow = std::get<ProxyFlowEvent>(events[0]).flow;
  EXPECT_EQ(flow.id, 2u);
  EXPECT_EQ(flow.method, "late");

  // A window side that is gone does not stop recording.
  fx.events = {};
  record_flow(fx.state, flow_with("after"));
  EXPECT_EQ(find_flow(fx.state, 3)->method, "after");
}

// Flows finished off the answering thread keep their place among those recorded at once, and
// every read (and the window's events, after settle_flows) sees them without waiting.
TEST(ProxyFlowLog, FlowsRecordedLaterKeepTheOrderTheyCameIn) {
  ProxyFixture fx;
  fx.install_sender();
  std::vector<std::string> handed;
  for (int i = 0; i < 60; ++i) {
    const std::string method = "m" + std::to_string(i);
    handed.push_back(method);
    // Every third flow is recorded at once, right behind one whose callback may still be waiting
    // to run; it must not overtake it.
    if (i % 3 == 1) {
      record_flow(fx.state, flow_with(method));
    } else {
      record_flow_later(fx.state, [method] { return flow_with(method, "{\"big\": 1}", std::string(70'000, 'r')); });
    }
  }
  // 59 % 3 is 2, so this newest flow went through record_flow_later, and it is looked up with no
  // settle_flows before it.
  const auto newest = find_flow(fx.state, 60);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->method, "m59");
  EXPECT_EQ(newest->res_json.size(), kFlowPayloadLimit);  // capped on the way in, as at once
  const auto flows = list_flows(fx.state);
  ASSERT_EQ(flows.size(), handed.size());
  for (std::size_t i = 0; i < flows.size(); ++i) {
    EXPECT_EQ(flows[i].id, i + 1);
    EXPECT_EQ(flows[i].method, handed[i]);
  }
  record_flow_later(fx.state, [] { return flow_with("last"); });
  // list_flows and find_flow need no settling, but the receiver is drained directly, so the queued
  // flows must have sent their events first.
  settle_flows(fx.state);
  const auto events = fx.drain_events();
  ASSERT_EQ(events.size(), handed.size() + 1);
  for (std::size_t i = 0; i < handed.size(); ++i) EXPECT_EQ(std::get<ProxyFlowEvent>(events[i]).flow.method, handed[i]);
  EXPECT_EQ(std::get<ProxyFlowEvent>(events.back()).flow.method, "last");
}

TEST(ProxyFlowLog, AStateThatGoesRecordsWhatWasStillQueued) {
  // Declared before the fixture, so it outlives the queued callbacks that hold a reference to it.
  std::atomic<int> finished = 0;
  auto fx = std::make_unique<ProxyFixture>();
  for (int i = 0; i < 20; ++i) {
    record_flow_later(fx->state, [&finished] {
      ++finished;
      return flow_with("queued");
    });
  }
  fx.reset();
  EXPECT_EQ(finished.load(), 20);
}

TEST(ProxyFlowLog, ConcurrentRecordersGetDistinctIdsInRingOrder) {
  ProxyFixture fx;
  fx.install_sender();
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> recorders;
  for (int t = 0; t < kThreads; ++t) {
    recorders.emplace_back([&fx, t] {
      for (int i = 0; i < kEach; ++i) {
        record_flow(fx.state, flow_with("t" + std::to_string(t)));
        if (i % 50 == 0) (void)list_flows(fx.state);
      }
    });
  }
  for (auto& r : recorders) r.join();
  const auto flows = list_flows(fx.state);
  ASSERT_EQ(flows.size(), kFlowLogCapacity);
  // The ring is in id order with no gaps, ending at the last id given.
  EXPECT_EQ(flows.back().id, std::uint64_t{kThreads * kEach});
  for (std::size_t i = 1; i < flows.size(); ++i) EXPECT_EQ(flows[i].id, flows[i - 1].id + 1);
  // Every flow was announced exactly once.
  const auto events = fx.drain_events();
  ASSERT_EQ(events.size(), std::size_t{kThreads * kEach});
  // Ids are ticked off, so the order in which events arrive is left open. There is one slot more
  // than there are flows because ids start at 1.
  std::vector<bool> seen(kThreads * kEach + 1, false);
  for (const auto& event : events) {
    const auto id = std::get<ProxyFlowEvent>(event).flow.id;
    // These two bounds are ASSERTs because the id is used as an index next, and one out of range
    // would reach past the vector.
    ASSERT_GE(id, 1u);
    ASSERT_LE(id, std::uint64_t{kThreads * kEach});
    EXPECT_FALSE(seen[id]);
    seen[id] = true;
  }
  EXPECT_EQ(nested_short_lock_count(), 0u);
}

}  // namespace
}  // namespace korvane
