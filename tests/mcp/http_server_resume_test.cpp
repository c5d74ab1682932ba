// Our streamable HTTP sessions when clients break off: a POST stream cut before its answer is
// resumed with Last-Event-ID, a session nobody holds ends after its idle time, and what waits
// for a client without a stream is bounded; the client's messages reach the session's peer as the
// service sorted them.
#include <gtest/gtest.h>

#include <thread>

#include "mcp/http_server_test_support.hpp"
#include "support/eventually.hpp"
#include "mcp/mcp_test_support.hpp"
#include "mcp_server/server_session_transport.hpp"
#include "mcp_server/sse_event.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using namespace korvane::test;

class McpHttpServerResumeTest : public ::testing::Test {
 protected:
  HttpServerResponse send(HttpServerRequest request) { return run_on(runtime, target->handle(std::move(request))); }
  static HttpServerRequest versioned(HttpServerRequest request) {
    request.headers.add(std::string(kMcpProtocolVersionHeader), "2025-11-25");
    return request;
  }
  std::string open_session() {
    auto response = send(mcp_post(initialize_request()));
    return std::string(response.headers.get(kMcpSessionIdHeader).value_or(""));
  }
  std::string read_piece(ResponseBodyStream& stream) { return run_on(runtime, stream.next()).value_or(""); }
  std::string read_stream(ResponseBodyStream& stream) {
    std::string all;
    while (auto piece = run_on(runtime, stream.next())) all += *piece;
    return all;
  }
  static std::string event_id_of(const std::string& event) {
    const std::size_t end = event.find('\n');
    return event.starts_with("id: ") ? event.substr(4, end - 4) : std::string();
  }

  Runtime runtime;
  std::shared_ptr<ToolServerHandler> handler = std::make_shared<ToolServerHandler>();
  static StreamableHttpServerConfig quick_idle() {
    StreamableHttpServerConfig config;
    config.session_idle_timeout = 200ms;
    return config;
  }
  StreamableHttpService service{runtime.executor(), [this] { return handler; }, quick_idle()};
  // With the default idle time: a resume test must not lose its session meanwhile.
  StreamableHttpService patient{runtime.executor(), [this] { return handler; }};
  StreamableHttpService* target = &service;
};

TEST_F(McpHttpServerResumeTest, AStreamCutBeforeItsAnswerIsResumedAfterItsLastEvent) {
  target = &patient;
  const std::string session = open_session();
  const Json call = {{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"}, {"params", {{"name", "slow"}}}};
  auto response = send(versioned(mcp_post(call, session, "application/json, text/event-stream")));
  ASSERT_TRUE(response.stream);
  const std::string priming = read_piece(*response.stream);
  const std::string seen = event_id_of(priming);
  ASSERT_FALSE(seen.empty()) << priming;
  response.stream.reset();  // the client's connection broke

  std::this_thread::sleep_for(500ms);  // the answer comes meanwhile
  auto get = versioned(mcp_bodyless("GET", session));
  get.headers.add("Last-Event-ID", seen);
  auto resumed = send(std::move(get));
  ASSERT_EQ(resumed.status, 200u);
  ASSERT_TRUE(resumed.stream);
  const std::string replayed = read_stream(*resumed.stream);
  EXPECT_NE(replayed.find(R"("id":5)"), std::string::npos) << replayed;
  EXPECT_NE(replayed.find("slowly"), std::string::npos) << replayed;
  EXPECT_EQ(replayed.find(priming), std::string::npos) << "nothing up to the last seen event comes again";
}

TEST_F(McpHttpServerResumeTest, ASessionThatNobodyHoldsEndsAfterItsIdleTime) {
  const std::string held = open_session();
  auto stream = send(versioned(mcp_bodyless("GET", held)));
  ASSERT_TRUE(stream.stream);
  const std::string left = open_session();
  ASSERT_EQ(service.session_count(), 2u);

  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(service.session_count(), 1u) << "the session with an open stream stays";
  const Json ping = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}};
  EXPECT_EQ(send(mcp_post(ping, left)).status, 404u) << "the left session is gone";
  EXPECT_EQ(send(mcp_post(ping, held)).status, 200u);
}

// An answer handed over as text is one event on its POST stream, whatever its size. A large one
// leaves as three pieces, its data handed over whole rather than copied, which join to exactly
// the event the replay keeps; a client that resumes the broken stream gets that event whole.
// An answer, small or large enough to be written out on the compute pool, is one event on its
// attached stream, and in the replay of a broken one.
TEST_F(McpHttpServerResumeTest, AnAnswerIsOneEventLiveAndInTheReplay) {
  for (const std::size_t bytes : {std::size_t(100), std::size_t(300 * 1024)}) {
    SCOPED_TRACE(bytes);
    auto transport = std::make_shared<ServerSessionTransport>(runtime.executor());
    auto poll_all = [&](ResponseBodyStream& stream) {
      return call_on(runtime, [&] {
        std::vector<std::string> pieces;
        for (BodyPoll polled = stream.poll(); polled.kind == BodyPoll::Kind::Piece; polled = stream.poll()) {
          pieces.push_back(std::move(polled.piece));
        }
        return pieces;
      });
    };
    auto answer = [&](int id) { return make_response(Json(id), Json{{"text", numbered_text(bytes)}}); };
    auto send_answer = [&](int id) {
      EXPECT_TRUE(call_on(runtime, [&] { return transport->send_at_once(answer(id)).has_value(); }));
      EXPECT_TRUE(
          run_on(runtime, korvane::testing::eventually_in_task([&] { return !transport->is_pending(Json(id)); })));
    };
    auto call = [](int id) { return JsonRpcRequest{Json(id), "tools/call", Json::object()}; };
    auto submit = [&](int id) {
      return call_on(runtime, [&] { return transport->submit_streamed_request(call(id), true); });
    };
    auto next_event_id = [](const std::string& priming) {
      const std::string seen = event_id_of(priming);
      return seen.substr(0, seen.find('-')) + "-1";
    };

    // Answered while its response is attached.
    auto live = submit(1);
    ASSERT_TRUE(live);
    const std::string live_priming = poll_all(*live).at(0);
    send_answer(1);
    const auto pieces = poll_all(*live);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(pieces[0] == format_sse_data(next_event_id(live_priming), sse_data_text(answer(1))))
        << "the piece is not the event";

    // Answered while its response is broken, then resumed.
    auto broken = submit(2);
    ASSERT_TRUE(broken);
    const std::string broken_priming = poll_all(*broken).at(0);
    call_on(runtime, [&] { broken.reset(); });
    send_answer(2);
    auto resumed = call_on(runtime, [&] { return transport->open_get_stream(event_id_of(broken_priming), false); });
    ASSERT_TRUE(resumed);
    const auto replayed = poll_all(**resumed);
    ASSERT_EQ(replayed.size(), 1u);
    EXPECT_TRUE(replayed[0] == format_sse_data(next_event_id(broken_priming), sse_data_text(answer(2))))
        << "the replay lost the event";
    call_on(runtime, [&] {
      live.reset();
      resumed->reset();
    });
  }
}

TEST(ServerSessionTransportTest, MessagesForAClientWithoutAStreamAreBounded) {
  Runtime runtime;
  auto transport = std::make_shared<ServerSessionTransport>(runtime.executor(), ServerSessionLimits{.max_waiting = 10});
  auto reachable = [&] { return call_on(runtime, [&] { return transport->reachable(); }); };
  EXPECT_FALSE(reachable());
  for (int i = 0; i < 25; ++i) {
    Json message = {{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {{"data", i}}}};
    ASSERT_TRUE(run_on(runtime, transport->send(message)));
  }
  auto stream = call_on(runtime, [&] { return transport->open_get_stream(std::nullopt, false); });
  ASSERT_TRUE(stream);
  EXPECT_TRUE(reachable());
  const std::vector<int> delivered = call_on(runtime, [&] {
    std::vector<int> numbers;
    while (true) {
      BodyPoll polled = (*stream)->poll();
      if (polled.kind != BodyPoll::Kind::Piece) break;
      const std::size_t data = polled.piece.find("data: ");
      numbers.push_back(Json::parse(polled.piece.substr(data + 6))["params"]["data"].get<int>());
    }
    return numbers;
  });
  EXPECT_EQ(delivered, (std::vector<int>{15, 16, 17, 18, 19, 20, 21, 22, 23, 24})) << "the newest ten";
  call_on(runtime, [&] { stream->reset(); });
  EXPECT_FALSE(reachable());
}

// The service sorts a client's message once, to route it; the session hands that on to its peer,
// params and all, rather than a value for the peer to sort again.
TEST(ServerSessionTransportTest, ClientMessagesReachThePeerAsTheServiceSortedThem) {
  Runtime runtime;
  auto transport = std::make_shared<ServerSessionTransport>(runtime.executor());
  const Json params = {{"name", "echo"}, {"arguments", {{"text", numbered_text(1000)}}}};
  ASSERT_TRUE(call_on(runtime, [&] {
    return transport->submit_streamed_request(JsonRpcRequest{Json(1), "tools/call", params}, true) != nullptr;
  }));
  ASSERT_TRUE(call_on(runtime, [&] {
    return transport->submit_json_request(JsonRpcRequest{Json("b"), "tools/call", params},
                                          OneShot<std::string>(runtime.executor()));
  }));
  ASSERT_TRUE(call_on(runtime, [&] {
    return transport->submit(JsonRpcNotification{"notifications/cancelled", Json{{"requestId", 1}}});
  }));
  auto next_sorted = [&]() -> std::optional<JsonRpcMessage> {
    auto received = run_on(runtime, transport->receive());
    if (!received || !std::holds_alternative<JsonRpcMessage>(*received)) return std::nullopt;
    return std::get<JsonRpcMessage>(std::move(*received));
  };
  for (const Json& id : {Json(1), Json("b")}) {
    SCOPED_TRACE(id.dump());
    auto message = next_sorted();
    ASSERT_TRUE(message) << "not handed on sorted";
    const auto* request = std::get_if<JsonRpcRequest>(&*message);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, id);
    EXPECT_EQ(request->method, "tools/call");
    EXPECT_EQ(request->params, params) << "the params did not go on whole";
  }
  auto message = next_sorted();
  ASSERT_TRUE(message) << "not handed on sorted";
  const auto* notification = std::get_if<JsonRpcNotification>(&*message);
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->method, "notifications/cancelled");
  EXPECT_EQ(notification->params, (Json{{"requestId", 1}}));
}

}  // namespace
}  // namespace korvane
