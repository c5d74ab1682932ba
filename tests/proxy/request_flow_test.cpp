/*
 * Follows one logged request from open_request_flow to a finish function and checks the record
 * that results. Opening takes the endpoint, the client's label, the method and the request text;
 * the route and the upstream mark can be set while the flow is pending. Finishing consumes the
 * PendingFlow, adds the status, response text, tokens and timing, stores the detail in the flow
 * log and sends a summary as an event. A flow that is dropped instead leaves nothing behind. The
 * fixture holds the state and the receiving end of its events, so both results can be compared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/tokens.hpp"
#include "downstream_test_support.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/flow_payload.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/request_flow.hpp"
#include "records/json_text.hpp"

namespace korvane {
namespace {

using namespace korvane::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A params value whose conversion to JSON fails, with a message that needs escaping.
struct Unconvertible {};
// The JSON library finds this overload by the argument's type, so the throw happens inside the
// flow code where it converts the value. The quote and the backslash would break the recorded JSON
// if the message were pasted in unescaped.
void to_json(Json&, const Unconvertible&) { throw std::runtime_error(R"(bad "value" \ here)"); }

const ProxyRoute kAlpha{"id-a", "Alpha", "alpha", "stdio", "connected"};
// Marked disconnected on purpose of no test here: flows take the name and slug from the route
// whatever its status says.
const ProxyRoute kBeta{"id-b", "Beta", "beta", "http", "disconnected"};

class ProxyRequestFlow : public ::testing::Test {
 protected:
  // The sender has to be installed before a flow finishes, because events without one are dropped.
  // The routes are what a per-server flow gets its name and slug from.
  void SetUp() override {
    auto [sender, receiver] = make_unbounded_channel<ProxyEvent>(runtime.executor());
    set_proxy_event_sender(*state, std::move(sender));
    events = std::move(receiver);
    set_proxy_routes(*state, {kAlpha, kBeta});
  }

  FlowEndpoint aggregate() const { return {state, std::nullopt}; }
  FlowEndpoint per_server(std::string id) const { return {state, std::move(id)}; }

  PendingFlow open(std::string method, const Json& params, FlowEndpoint endpoint = {},
                   std::optional<std::string> session_name = "tester") {
    // A default argument cannot call the member function aggregate(), so an endpoint without a
    // proxy stands for it.
    if (!endpoint.proxy) endpoint = aggregate();
    return open_request_flow(endpoint, session_name, std::move(method), params);
  }

  // The one flow recorded since the test began.
  ProxyFlowDetail only_flow() {
    // The list is used to find the id, and find_flow then fetches the detail with its texts. A
    // wrong count fails the test but does not stop it, so an empty list returns a blank detail
    // before back() could be called on it.
    auto flows = list_flows(*state);
    EXPECT_EQ(flows.size(), 1u);
    if (flows.empty()) return {};
    return find_flow(*state, flows.back().id).value_or(ProxyFlowDetail{});
  }

  Runtime runtime;
  std::shared_ptr<ProxyState> state = std::make_shared<ProxyState>(runtime.executor());
  ChannelReceiver<ProxyEvent> events;
};

TEST_F(ProxyRequestFlow, FinishCasesRecordStatusTextsAndTokens) {
  const Json params{{"name", "alpha__echo"}, {"arguments", {{"text", "hi"}}}};
  const Json result{{"content", Json::array({{{"type", "text"}, {"text", "hi"}}})}, {"isError", false}};
  const JsonRpcError not_routed{-32602, "unknown tool: alpha__nope", std::nullopt};
  // The data member shows the difference between what is returned and what is logged:
  // finish_error_flow gives the error back whole, while the recorded text holds the message alone.
  const JsonRpcError upstream{-32000, "server said no", Json{{"detail", 1}}};
  struct Case {
    std::string label;
    // Takes the flow by value, as the finish functions do, so a case cannot finish it twice.
    std::function<void(PendingFlow)> finish;
    std::uint16_t status;
    std::string res_json;
  } cases[] = {
      {"result", [&](PendingFlow f) { finish_result_flow(std::move(f), result); }, 200, result.dump(2)},
      {"empty result", [](PendingFlow f) { finish_empty_result_flow(std::move(f)); }, 200, "{}"},
      {"aggregate set level", [](PendingFlow f) { finish_result_flow(std::move(f), Json::object()); }, 200, "{}"},
      {"null result", [](PendingFlow f) { finish_result_flow(std::move(f), Json()); }, 200, "{}"},
      {"not routed",
       [&](PendingFlow f) { EXPECT_EQ(finish_error_flow(std::move(f), 404, not_routed), not_routed); }, 404,
       "{\n  \"error\": \"unknown tool: alpha__nope\"\n}"},
      {"upstream error passed on",
       [&](PendingFlow f) { EXPECT_EQ(finish_error_flow(std::move(f), 500, upstream), upstream); }, 500,
       "{\n  \"error\": \"server said no\"\n}"},
      {"cancelled by the client",
       [](PendingFlow f) { finish_error_flow(std::move(f), 499, {-32603, "request cancelled", std::nullopt}); },
       499, "{\n  \"error\": \"request cancelled\"\n}"},
      {"upstream timeout",
       [](PendingFlow f) { finish_error_flow(std::move(f), 504, {-32603, "upstream timeout: 5s", std::nullopt}); },
       504, "{\n  \"error\": \"upstream timeout: 5s\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    clear_flows(*state);
    // Events of the case before are thrown away, so that the single event expected below belongs
    // to this one.
    while (events.try_recv()) {
    }
    const std::uint64_t before_ms = unix_millis_now();
    PendingFlow flow = open("tools/call alpha__echo", params, per_server("id-a"));
    c.finish(std::move(flow));
    const ProxyFlowDetail recorded = only_flow();
    EXPECT_EQ(recorded.status, c.status);
    EXPECT_EQ(recorded.res_json, c.res_json);
    EXPECT_EQ(recorded.req_json, params.dump(2));
    EXPECT_EQ(recorded.method, "tools/call alpha__echo");
    EXPECT_EQ(recorded.client, "tester");
    EXPECT_EQ(recorded.direction, "in");
    EXPECT_EQ(recorded.server_id, std::optional<std::string>("id-a"));
    EXPECT_EQ(recorded.server_name, "Alpha");
    EXPECT_EQ(recorded.slug, "alpha");
    // Both texts are below the cap, so the count is exact and has no estimated part.
    EXPECT_EQ(recorded.tokens, count_tokens(recorded.req_json) + count_tokens(recorded.res_json));
    EXPECT_GE(recorded.ts_ms, before_ms);
    EXPECT_LE(recorded.ts_ms, unix_millis_now());
    // The three spans add up to the total because the last is what the first two leave over.
    EXPECT_EQ(recorded.ms, recorded.timing[0] + recorded.timing[1] + recorded.timing[2]);
    // The window hears of it once, as the summary without the texts.
    auto event = events.try_recv();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(std::get<ProxyFlowEvent>(*event).flow, summarize_flow(recorded));
    EXPECT_FALSE(events.try_recv().has_value());
  }
}

TEST_F(ProxyRequestFlow, TheWindowEventCarriesTheSummaryMembersOnly) {
  finish_empty_result_flow(open("resources/subscribe", Json{{"uri", "file:///a"}}));
  settle_flows(*state);  // the flow is finished off this thread
  auto event = events.try_recv();
  ASSERT_TRUE(event.has_value());
  const OrderedJson payload = write_proxy_flow(std::get<ProxyFlowEvent>(*event).flow);
  EXPECT_EQ(payload["method"], "resources/subscribe");
  EXPECT_EQ(payload["status"], 200);
  EXPECT_EQ(payload["direction"], "in");
  // The flow came in on the aggregate endpoint and was never routed, so its server id is null.
  EXPECT_TRUE(payload["serverId"].is_null());
  EXPECT_FALSE(payload.contains("reqJson"));
  EXPECT_FALSE(payload.contains("resJson"));
}

// A per-server endpoint fixes the server id when the flow opens, and the routes supply the name
// and slug; without a matching route the id stays and the other two are empty. On the aggregate
// endpoint these come from set_flow_route, where the last call wins.
TEST_F(ProxyRequestFlow, RouteOfTheFlowByEndpointAndSetRoute) {
  struct Case {
    std::string label;
    FlowEndpoint endpoint;
    std::vector<ProxyRoute> routes_set;
    std::optional<std::string> server_id;
    std::string server_name;
    std::string slug;
  } cases[] = {
      {"aggregate, never routed", aggregate(), {}, std::nullopt, "", ""},
      {"aggregate, routed", aggregate(), {kBeta}, "id-b", "Beta", "beta"},
      {"aggregate, routed twice", aggregate(), {kAlpha, kBeta}, "id-b", "Beta", "beta"},
      {"per-server endpoint", per_server("id-b"), {}, "id-b", "Beta", "beta"},
      {"per-server endpoint without a route", per_server("id-gone"), {}, "id-gone", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    clear_flows(*state);
    PendingFlow flow = open("tools/list", Json(), c.endpoint);
    for (const auto& route : c.routes_set) set_flow_route(flow, route);
    finish_result_flow(std::move(flow), Json{{"tools", Json::array()}});
    const ProxyFlowDetail recorded = only_flow();
    EXPECT_EQ(recorded.server_id, c.server_id);
    EXPECT_EQ(recorded.server_name, c.server_name);
    EXPECT_EQ(recorded.slug, c.slug);
  }
}

TEST_F(ProxyRequestFlow, ClientLabelPrefersTheSessionThenTheNewestClient) {
  // With no session name and no registered client there is nothing to go by, hence the fixed word.
  // An empty name is still a name and is kept.
  EXPECT_EQ(get_client_label(*state, std::nullopt), "unknown");
  EXPECT_EQ(get_client_label(*state, std::string("")), "");
  EXPECT_EQ(get_client_label(*state, std::string("inspector")), "inspector");

  Session first = register_session(*state, runtime, "first-client", Json::object());
  Session second = register_session(*state, runtime, "second-client", Json::object());
  EXPECT_EQ(get_client_label(*state, std::nullopt), "second-client");
  // A session that recorded its own name keeps it, even an empty one.
  EXPECT_EQ(get_client_label(*state, std::string("")), "");
  EXPECT_EQ(get_client_label(*state, std::string("inspector")), "inspector");

  // The nullopt session name sends the flow down the fallback path, so the newest client's name
  // ends up in the record.
  finish_empty_result_flow(open("logging/setLevel", Json{{"level", "info"}}, aggregate(), std::nullopt));
  EXPECT_EQ(only_flow().client, "second-client");
  first.end(runtime);
  second.end(runtime);
}

TEST_F(ProxyRequestFlow, RequestTextsOfAbsentNullAndUnconvertibleParams) {
  struct Case {
    std::string label;
    // A function rather than a value, because the cases pass params of different types: Json, an
    // optional, nullopt and the unconvertible struct.
    std::function<PendingFlow()> open_flow;
    std::string req_json;
  } cases[] = {
      {"list without params",
       [&] { return open_request_flow(aggregate(), std::nullopt, "tools/list", std::optional<Json>()); }, "{}"},
      {"list with nullopt", [&] { return open_request_flow(aggregate(), std::nullopt, "prompts/list", std::nullopt); },
       "{}"},
      {"list with a cursor",
       [&] {
         return open_request_flow(aggregate(), std::nullopt, "tools/list", std::optional<Json>(Json{{"cursor", "c"}}));
       },
       "{\n  \"cursor\": \"c\"\n}"},
      {"null params", [&] { return open("resources/read", Json()); }, "{}"},
      {"members sorted at every level",
       [&] { return open("completion/complete", Json::parse(R"({"z":{"b":1,"a":[]},"a":{}})")); },
       "{\n  \"a\": {},\n  \"z\": {\n    \"a\": [],\n    \"b\": 1\n  }\n}"},
      {"unconvertible params",
       [&] { return open_request_flow(aggregate(), std::nullopt, "prompts/get x", Unconvertible{}); },
       "{\n  \"error\": \"unserializable: bad \\\"value\\\" \\\\ here\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    clear_flows(*state);
    // How the flow ends is of no interest here; it must finish because an open one is not in the
    // log.
    finish_empty_result_flow(c.open_flow());
    const ProxyFlowDetail recorded = only_flow();
    EXPECT_EQ(recorded.req_json, c.req_json);
    // Every text a flow keeps is JSON, even the conversion failure's.
    EXPECT_TRUE(parse_json_text(recorded.req_json).has_value()) << recorded.req_json;
  }
}

TEST_F(ProxyRequestFlow, UnconvertibleResultIsRecordedAndTheFlowStillCounts) {
  finish_result_flow(open("tools/call x", Json::object()), Unconvertible{});
  const ProxyFlowDetail recorded = only_flow();
  // A result that cannot be written as JSON is no failure of the request: the status stays 200 and
  // the text alone reports the problem.
  EXPECT_EQ(recorded.status, 200);
  auto parsed = parse_json_text(recorded.res_json);
  ASSERT_TRUE(parsed.has_value()) << recorded.res_json;
  // Parsing takes the escapes off again, so the message comes back as it was thrown.
  EXPECT_EQ((*parsed)["error"], R"(unserializable: bad "value" \ here)");
}

// A text of 100000 bytes is cut to its first 65521 plus the marker. Tokens are counted on the
// capped text, and the rest is estimated: 100000 - 65521 = 34479 bytes, at four to a token and
// rounded down, gives 8619.
TEST_F(ProxyRequestFlow, LongTextsAreCappedAndTheCutPartEstimated) {
  const std::string long_text(100'000, 'x');
  const std::string capped = std::string(65'521, 'x') + std::string(kFlowTruncatedMarker);
  finish_flow(open("tools/call big", Json::object()), 200, long_text);
  ProxyFlowDetail recorded = only_flow();
  EXPECT_EQ(recorded.res_json, capped);
  EXPECT_EQ(recorded.tokens, count_tokens("{}") + count_tokens(capped) + 8'619);

  clear_flows(*state);
  PendingFlow flow = open("tools/call big", Json::object());
  // Replaced after opening, so the cap on the request side must be applied when the flow finishes.
  flow.request_json = long_text;
  finish_error_flow(std::move(flow), 500, {-32603, "boom", std::nullopt});
  recorded = only_flow();
  EXPECT_EQ(recorded.req_json, capped);
  EXPECT_EQ(recorded.tokens, count_tokens(capped) + count_tokens(recorded.res_json) + 8'619);
}

TEST_F(ProxyRequestFlow, TimingSplitsAroundTheUpstreamCall) {
  // Fixed time points make the results exact, with no clock involved.
  const Clock::time_point t0{};
  struct Case {
    std::string label;
    Clock::duration upstream_started;
    Clock::duration now;
    // The spans are the time before the upstream call, the time from there to now, and the
    // remainder of the total. Whole milliseconds are cut off one by one: 2500.999 ms and 1499.001
    // ms give 2500 and 1499, and the total of 4000 leaves 1. Nothing goes below zero: a mark at 80
    // with now at 75 gives 80, 0 and 0, the one case here whose spans exceed the total.
    FlowTiming expected;
  } cases[] = {
      {"sub-millisecond spans", 600us, 1200us, {1, {0, 0, 1}}},
      {"upstream never marked", 0us, 1500ms, {1500, {0, 1500, 0}}},
      {"both spans", 20ms, 75ms, {75, {20, 55, 0}}},
      {"upstream mark after now", 80ms, 75ms, {75, {80, 0, 0}}},
      {"now before start", 0us, -5ms, {0, {0, 0, 0}}},
      {"seconds and nanoseconds", 2'500'999us, 4'000'000us, {4000, {2500, 1499, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const FlowTiming timing = compute_flow_timing(t0, t0 + c.upstream_started, t0 + c.now);
    EXPECT_EQ(timing.ms, c.expected.ms);
    EXPECT_EQ(timing.timing, c.expected.timing);
  }
}

TEST_F(ProxyRequestFlow, RecordedFlowIsTimedFromItsOpening) {
  PendingFlow flow = open("tools/call slow", Json::object());
  // An equal start and mark mean that no upstream call was marked.
  EXPECT_EQ(flow.upstream_started, flow.started);
  // Moving the start back gives the flow an age without sleeping. The mark 10 ms later fixes the
  // first span exactly; the others also contain the test's own running time, so they are checked
  // by bounds.
  flow.started -= 40ms;
  flow.upstream_started = flow.started + 10ms;
  finish_result_flow(std::move(flow), Json::object());
  const ProxyFlowDetail recorded = only_flow();
  EXPECT_GE(recorded.ms, 40u);
  EXPECT_EQ(recorded.timing[0], 10u);
  EXPECT_GE(recorded.timing[1], 30u);
  EXPECT_LE(recorded.timing[2], 1u);

  clear_flows(*state);
  PendingFlow unmarked = open("tools/call slow", Json::object());
  unmarked.started -= 30ms;
  // The mark has to move with the start, or the 30 ms would count as time before the upstream
  // call.
  unmarked.upstream_started = unmarked.started;
  finish_result_flow(std::move(unmarked), Json::object());
  const ProxyFlowDetail whole = only_flow();
  EXPECT_EQ(whole.timing[0], 0u);
  // Without a mark the whole duration goes to the middle span.
  EXPECT_EQ(whole.timing[1], whole.ms);
  EXPECT_EQ(whole.timing[2], 0u);
}

TEST_F(ProxyRequestFlow, AnUnfinishedFlowLeavesNoTraceAndFinishingReleasesTheState) {
  { PendingFlow dropped = open("tools/call never", Json::object()); }
  EXPECT_TRUE(list_flows(*state).empty());
  EXPECT_FALSE(events.try_recv().has_value());

  const long holders = state.use_count();
  PendingFlow flow = open("tools/list", Json());
  // The pending flow itself holds one reference to the state; the endpoint used to open it is
  // already gone.
  EXPECT_EQ(state.use_count(), holders + 1);
  finish_result_flow(std::move(flow), Json::object());
  // Finishing gives that reference back, so a finished flow does not keep the state alive.
  EXPECT_EQ(state.use_count(), holders);
}

}  // namespace
}  // namespace korvane
