/*
 * Drives the JSON-RPC peer over in-memory connections, then checks the line, error and text
 * helpers with plain values. In the peer tests one end of a memory pair goes to a PeerService; the
 * other goes to a second service, or stays with the test, which plays the remote side by hand with
 * receive and send. Coroutines go through run_on on the fixture's runtime, and the test body then
 * checks what they returned. The later tests need no runtime: they compare exact texts and parsed
 * values, so a changed wording shows up here.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <functional>
#include <tuple>
#include <vector>

#include "mcp_client/http_reply.hpp"
#include "jsonrpc/message_lines.hpp"
#include "jsonrpc/payload_text.hpp"
#include "jsonrpc/peer.hpp"
#include "mcp_test_support.hpp"
#include "records/json_size.hpp"
#include "runtime/compute_pool.hpp"
#include "runtime/timeout.hpp"
#include "support/eventually.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

// Answers requests through a function; remembers notifications.
class ScriptedHandler : public PeerHandler {
 public:
  using Answer = std::function<asio::awaitable<std::expected<Json, JsonRpcError>>(JsonRpcRequest)>;
  // The same function serves each request and requests can overlap, so it must not keep unguarded
  // state of its own.
  explicit ScriptedHandler(Answer answer) : answer_(std::move(answer)) {}
  asio::awaitable<std::expected<Json, JsonRpcError>> handle_request(const PeerHandle&, JsonRpcRequest request) override {
    // The answer takes its request by value, so the coroutine's frame owns it and a handler that
    // suspends, as "slow" does, still has it on waking.
    co_return co_await answer_(std::move(request));
  }
  asio::awaitable<void> handle_notification(const PeerHandle&, JsonRpcNotification n) override {
    // Nothing is awaited while the lock is held, so the coroutine cannot resume on another thread
    // with the mutex still owned by the first.
    std::lock_guard lock(mutex);
    notifications.push_back(std::move(n));
    co_return;
  }
  std::mutex mutex;
  // Guarded by `mutex`; code outside the class must take it as well before reading.
  std::vector<JsonRpcNotification> notifications;

 private:
  Answer answer_;
};

// Picks the outcome by method name: a result, an error with data, an error without data for an
// unknown name, or an exception. It keeps no state, so overlapping calls do not disturb each
// other.
asio::awaitable<std::expected<Json, JsonRpcError>> test_answers(JsonRpcRequest request) {
  if (request.method == "echo") co_return request.params;
  if (request.method == "slow") {
    co_await sleep_for(200ms);
    co_return Json("slow done");
  }
  if (request.method == "fail") co_return std::unexpected(JsonRpcError{-32602, "bad", Json{{"x", 1}}});
  if (request.method == "name") co_return Json(request.params.value("name", ""));  // throws unless an object
  co_return std::unexpected(JsonRpcError{-32601, "nope", std::nullopt});
}

class JsonRpcPeerTest : public ::testing::Test {
 protected:
  // A fixture member is destroyed after the locals of the test body, so the runtime outlives the
  // services and transports that use its executor.
  Runtime runtime;
};

TEST_F(JsonRpcPeerTest, RequestsGetResultsAndRenderedErrors) {
  auto [ours, theirs] = memory_pair(runtime.executor());
  PeerService server(runtime.executor(), theirs, std::make_shared<ScriptedHandler>(test_answers));
  PeerService client(runtime.executor(), ours, nullptr);
  auto peer = client.peer();
  // The keys go out as b, a and are compared as a, b: the order of members is no part of equality.
  auto echo = run_on(runtime, peer.request("echo", Json{{"b", 1}, {"a", Json::array({true})}}));
  ASSERT_TRUE(echo);
  EXPECT_EQ(*echo, (Json{{"a", Json::array({true})}, {"b", 1}}));
  auto fail = run_on(runtime, peer.request("fail", Json()));
  ASSERT_FALSE(fail);
  // The data object is appended to the message as compact JSON in brackets.
  EXPECT_EQ(fail.error().message(), "Mcp error: -32602: bad({\"x\":1})");
  auto unknown = run_on(runtime, peer.request("other", Json()));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Mcp error: -32601: nope");
  // Besides its rendered text the failure gives access to the remote error itself; the pointer is
  // checked first because the next line dereferences it.
  ASSERT_NE(unknown.error().rpc_error(), nullptr);
  EXPECT_EQ(unknown.error().rpc_error()->code, -32601);
  // A handler that throws at params it did not expect still answers, and the peer serves on.
  auto thrown = run_on(runtime, peer.request("name", Json("text")));
  // For the string "text", value() throws inside the handler's coroutine. The caller must get an
  // error answer with the internal-error code, not wait for a response that never comes.
  ASSERT_FALSE(thrown);
  ASSERT_NE(thrown.error().rpc_error(), nullptr);
  EXPECT_EQ(thrown.error().rpc_error()->code, kJsonRpcInternalError);
  EXPECT_TRUE(thrown.error().rpc_error()->message.starts_with("Internal error: ")) << thrown.error().message();
  EXPECT_EQ(run_on(runtime, peer.request("name", Json{{"name", "n"}})).value_or(Json()), "n");
}

TEST_F(JsonRpcPeerTest, EachIncomingRequestRunsOnItsOwnTask) {
  auto [ours, theirs] = memory_pair(runtime.executor());
  PeerService server(runtime.executor(), theirs, std::make_shared<ScriptedHandler>(test_answers));
  PeerService client(runtime.executor(), ours, nullptr);
  auto peer = client.peer();
  // The handle is passed as a parameter and not captured: parameters are kept in the coroutine's
  // frame, while captures live in the lambda object.
  auto order = run_on(runtime, [](PeerHandle p) -> asio::awaitable<std::vector<std::string>> {
    // start_request hands back a call at once, so two can be under way together; response() is
    // awaited separately.
    auto slow = p.start_request("slow", Json());
    auto fast = p.start_request("echo", Json("fast"));
    // Ids count up from 0 in the order the calls were started, whichever is answered first.
    EXPECT_EQ(slow.id(), Json(0));
    EXPECT_EQ(fast.id(), Json(1));
    std::vector<std::string> done;
    auto fast_answer = co_await fast.response();
    done.push_back(fast_answer->get<std::string>());
    auto slow_answer = co_await slow.response();
    done.push_back(slow_answer->get<std::string>());
    co_return done;
  }(peer));
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow done"}));
}

TEST_F(JsonRpcPeerTest, TimeoutFailsTheCallAndTellsThePeer) {
  auto [ours, theirs] = memory_pair(runtime.executor());
  // No service sits on the other end, so the request stays unanswered and only the 50ms limit can
  // end the call.
  PeerService client(runtime.executor(), ours, nullptr);
  auto peer = client.peer();
  auto outcome = run_on(runtime, peer.request("never", Json(), RequestOptions{50ms}));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "request timeout after 50ms");
  auto seen = run_on(runtime, [](std::shared_ptr<MemoryTransport> t) -> asio::awaitable<std::vector<Json>> {
    std::vector<Json> messages;
    // Exactly two messages are expected, the request and then the cancel notice. They wait in the
    // memory connection until read here, after the call has already failed.
    for (int i = 0; i < 2; ++i) {
      auto message = co_await t->receive();
      // A received message is a variant; std::get throws if it holds something other than Json,
      // which fails the test.
      messages.push_back(std::get<Json>(*message));
    }
    co_return messages;
  }(theirs));
  EXPECT_EQ(seen[0]["method"], "never");
  // The notice must name the id the request really carried, so that is taken from the first
  // message, and its reason is the same text the caller got.
  EXPECT_EQ(seen[1], (Json{{"jsonrpc", "2.0"},
                           {"method", "notifications/cancelled"},
                           {"params", {{"requestId", seen[0]["id"]}, {"reason", "request timeout after 50ms"}}}}));
}

TEST_F(JsonRpcPeerTest, CancelFailsAtOnceSendsTheNoticeAndIgnoresALateAnswer) {
  auto [ours, theirs] = memory_pair(runtime.executor());
  PeerService client(runtime.executor(), ours, nullptr);
  auto peer = client.peer();
  auto outcome = run_on(runtime, [](PeerHandle p, std::shared_ptr<MemoryTransport> server) -> asio::awaitable<std::string> {
    auto call = p.start_request("tools/call", Json{{"name", "long"}});
    // The request is taken off the connection before the cancel, so the next receive gives the
    // notice and the id is at hand for the late answer.
    auto request = co_await server->receive();
    // True says that the call was still pending and has been cancelled.
    EXPECT_TRUE(co_await p.cancel_request(call.id(), "cancelled by user"));
    // The server has sent nothing yet, so this completes only because the cancel itself fails the
    // call.
    auto result = co_await call.response();
    auto notice = co_await server->receive();
    EXPECT_EQ(std::get<Json>(*notice).at("method"), "notifications/cancelled");
    EXPECT_EQ(std::get<Json>(*notice).at("params"), (Json{{"reason", "cancelled by user"}, {"requestId", call.id()}}));
    // The server answers anyway, then answers the next request.
    co_await server->send(make_response(std::get<Json>(*request).at("id"), Json("late")));
    // The late answer is ahead of this one in the connection and its id is no longer pending. If
    // it upset the peer or were matched to the wrong call, the ping would not get its own result.
    auto next = p.start_request("ping", Json());
    auto ping = co_await server->receive();
    co_await server->send(make_response(std::get<Json>(*ping).at("id"), Json::object()));
    auto pong = co_await next.response();
    EXPECT_TRUE(pong);
    // On success the word "answered" is returned, so a wrong outcome shows as a readable mismatch
    // in the test body.
    co_return result ? std::string("answered") : result.error().message();
  }(peer, theirs));
  EXPECT_EQ(outcome, "task cancelled for reason cancelled by user");
}

TEST_F(JsonRpcPeerTest, ThePeersIdsComeBackAsTheyCame) {
  auto [ours, theirs] = memory_pair(runtime.executor());
  // This time the client has a handler, because the requests come from the other side.
  PeerService client(runtime.executor(), ours, std::make_shared<ScriptedHandler>(test_answers));
  auto answers = run_on(runtime, [](std::shared_ptr<MemoryTransport> server) -> asio::awaitable<std::vector<Json>> {
    // One id is a string and one a negative integer; neither may be turned into the other type or
    // renumbered on the way back.
    co_await server->send(make_request("abc", "echo", Json(1)));
    co_await server->send(make_request(-7, "missing", Json()));
    std::vector<Json> got;
    for (int i = 0; i < 2; ++i) {
      auto answer = co_await server->receive();
      got.push_back(std::get<Json>(*answer));
    }
    // The answers may arrive in either order, so they are sorted by the id's JSON text. "abc"
    // dumps with a leading quote, which sorts before the minus sign of -7, so it is answers[0].
    std::sort(got.begin(), got.end(), [](const Json& a, const Json& b) { return a["id"].dump() < b["id"].dump(); });
    co_return got;
  }(theirs));
  EXPECT_EQ(answers[0], (Json{{"jsonrpc", "2.0"}, {"id", "abc"}, {"result", 1}}));
  // The handler's error has no data, and the comparison of the whole object shows that no "data"
  // member is sent in that case.
  EXPECT_EQ(answers[1], (Json{{"jsonrpc", "2.0"}, {"id", -7}, {"error", {{"code", -32601}, {"message", "nope"}}}}));
}

TEST_F(JsonRpcPeerTest, AClosedConnectionFailsPendingAndLaterCalls) {
  auto [ours, theirs] = memory_pair(runtime.executor());
  PeerService client(runtime.executor(), ours, nullptr);
  auto peer = client.peer();
  auto outcome = run_on(runtime, [](PeerHandle p, std::shared_ptr<MemoryTransport> server) -> asio::awaitable<std::string> {
    auto call = p.start_request("tools/call", Json());
    // Receiving first makes sure the request has gone out and the call is pending when the
    // connection closes.
    co_await server->receive();
    co_await server->close();
    auto result = co_await call.response();
    co_return result ? std::string("answered") : result.error().message();
  }(peer, theirs));
  // The transport's reason goes with the failure, to the pending call and to later ones.
  EXPECT_EQ(outcome, "Transport closed: the other side closed");
  // Closed state and reason are looked at after the service has wound down, so the checks do not
  // race with the shutdown.
  run_on(runtime, client.wait_closed());
  EXPECT_TRUE(call_on(runtime, [&] { return peer.is_closed(); }));
  EXPECT_EQ(call_on(runtime, [&] { return client.close_reason(); }), "the other side closed");
  auto later = run_on(runtime, peer.request("ping", Json()));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), "Transport closed: the other side closed");
  EXPECT_TRUE(later.error().is_dead_connection());
  // A notification gets no answer, yet its result must report that it could not be sent.
  auto notice = run_on(runtime, peer.notify("notifications/x", Json()));
  ASSERT_FALSE(notice);
  EXPECT_EQ(notice.error().message(), "Transport closed: the other side closed");
}

TEST_F(JsonRpcPeerTest, OurOwnCloseFailsCallsWithThePlainText) {
  auto [ours, theirs] = memory_pair(runtime.executor());
  PeerService client(runtime.executor(), ours, nullptr);
  auto peer = client.peer();
  // The service can be passed by reference because `client` outlives the run_on call.
  auto outcome = run_on(runtime, [](const PeerService& service, PeerHandle p,
                                    std::shared_ptr<MemoryTransport> server) -> asio::awaitable<std::string> {
    auto call = p.start_request("tools/call", Json());
    co_await server->receive();
    // Cancelled from inside the coroutine while the call is pending, so the failure comes from our
    // side and not from the transport.
    service.cancel();
    auto result = co_await call.response();
    co_return result ? std::string("answered") : result.error().message();
  }(client, peer, theirs));
  // Our reason ("closed by the client") tells the caller nothing it did not know.
  EXPECT_EQ(outcome, "Transport closed");
  run_on(runtime, client.wait_closed());
  // The reason is left out of the callers' error text but can still be read from the service.
  EXPECT_EQ(call_on(runtime, [&] { return client.close_reason(); }), "closed by the client");
  auto later = run_on(runtime, peer.request("ping", Json()));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), "Transport closed");
}

// Sends fail; receives wait until closed.
class BrokenPipeTransport : public McpTransport {
 public:
  explicit BrokenPipeTransport(asio::any_io_executor ex) : pair_(memory_pair(ex)) {}
  // Drops the message and reports the failure as a value, not as an exception.
  asio::awaitable<std::expected<void, std::string>> send(Json) override {
    co_return std::unexpected(std::string("Broken pipe (os error 32)"));
  }
  asio::awaitable<std::expected<ReceivedMessage, std::string>> receive() override {
    // Nobody sends on the second end, so this waits until close() ends it; the connection looks
    // healthy to the reader while sends fail.
    co_return co_await pair_.first->receive();
  }
  asio::awaitable<void> close() override { co_await pair_.first->close(); }

 private:
  // Holding both ends keeps the unused one alive as long as the transport.
  std::pair<std::shared_ptr<MemoryTransport>, std::shared_ptr<MemoryTransport>> pair_;
};

TEST_F(JsonRpcPeerTest, ASendFailureIsToldApart) {
  PeerService client(runtime.executor(), std::make_shared<BrokenPipeTransport>(runtime.executor()), nullptr);
  auto outcome = run_on(runtime, client.peer().request("ping", Json()));
  ASSERT_FALSE(outcome);
  // The prefix tells a failed send from a closed connection; the transport's own text follows
  // unchanged.
  EXPECT_EQ(outcome.error().message(), "Transport send error: Broken pipe (os error 32)");
  EXPECT_TRUE(outcome.error().is_dead_connection());
  // A receive on this transport ends by a close, so the service is cancelled and waited for before
  // the test leaves.
  client.cancel();
  run_on(runtime, client.wait_closed());
}

// Takes the peer's messages the ways it offers (through the writer or at once; answers as text
// or not) and keeps each with the way it came. What the other side sends comes in from a memory
// connection.
class WayRecordingTransport : public McpTransport {
 public:
  enum class Way { Writer, AtOnce };
  // Lets a failed comparison print the way in words; a friend is found by argument lookup from
  // inside the test library.
  friend std::ostream& operator<<(std::ostream& out, Way way) {
    return out << (way == Way::Writer ? "through the writer" : "at once");
  }
  struct Handed {
    Way way;
    Json message;
  };
  WayRecordingTransport(std::shared_ptr<MemoryTransport> incoming, bool at_once)
      : incoming_(std::move(incoming)), at_once_(at_once) {}

  asio::awaitable<std::expected<void, std::string>> send(Json message) override {
    // The message is only recorded and never reaches the other end of the memory connection, so a
    // test reads it from first() and not by receive.
    keep({Way::Writer, std::move(message)});
    co_return std::expected<void, std::string>{};
  }
  asio::awaitable<std::expected<ReceivedMessage, std::string>> receive() override {
    co_return co_await incoming_->receive();
  }
  asio::awaitable<void> close() override { co_await incoming_->close(); }
  // This fixed answer tells the peer which of the two ways it may use.
  bool sends_at_once() const override { return at_once_; }
  std::expected<void, std::string> send_at_once(Json message) override {
    keep({Way::AtOnce, std::move(message)});
    return {};
  }

  // The first message handed on; none when nothing came in time.
  std::optional<Handed> first() {
    std::optional<Handed> seen;
    // Polls from the test's thread, since the peer hands messages over from the runtime, and gives
    // up after ten seconds.
    korvane::testing::eventually(
        [&] {
          std::lock_guard lock(mutex_);
          if (handed_.empty()) return false;
          // Copied under the lock: a later push_back may move the vector's elements, so a
          // reference would not stay valid.
          seen = handed_.front();
          return true;
        },
        10s);
    return seen;
  }

 private:
  // Both ways of sending end here, and the lock covers the test's thread reading in first()
  // meanwhile.
  void keep(Handed handed) {
    std::lock_guard lock(mutex_);
    handed_.push_back(std::move(handed));
  }

  std::shared_ptr<MemoryTransport> incoming_;
  bool at_once_;
  std::mutex mutex_;
  std::vector<Handed> handed_;
};

// An answer, small or large, is handed on whole: at once to a transport whose sends never wait,
// else through the writer.
TEST_F(JsonRpcPeerTest, AnAnswerGoesOnWholeAtOnceOrThroughTheWriter) {
  using Way = WayRecordingTransport::Way;
  Json tools = Json::array();
  // An entry comes to more than 100 bytes as JSON text, so 3000 of them make over 300 KB.
  for (int i = 0; i < 3000; ++i) {
    tools.push_back({{"name", "tool_" + std::to_string(i)},
                     {"description", "Tool number " + std::to_string(i) + " of a long list, with a description."},
                     {"inputSchema", {{"type", "object"}}}});
  }
  const Json large{{"tools", std::move(tools)}};
  // Guards the table below: if the threshold were raised above this size, the "large" cases would
  // fail here and not quietly test the small path.
  ASSERT_TRUE(json_holds_at_least(large, kComputeOffLoopBytes));
  const Json small{{"tools", Json::array({{{"name", "only"}, {"inputSchema", {{"type", "object"}}}}})}};
  struct Case {
    const char* name;
    bool at_once;
    // Points at `large` or `small`, which outlive the loop, so the big value is not copied into
    // the table.
    const Json* result;
    Way way;
  } cases[] = {
      {"large, handed on at once", true, &large, Way::AtOnce},
      {"large, through the writer", false, &large, Way::Writer},
      {"small, handed on at once", true, &small, Way::AtOnce},
      {"small, through the writer", false, &small, Way::Writer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh connection and recorder for each case, so the first message recorded is this case's
    // answer.
    auto [ours, theirs] = memory_pair(runtime.executor());
    auto transport = std::make_shared<WayRecordingTransport>(theirs, c.at_once);
    auto answers = std::make_shared<ScriptedHandler>(
        [result = c.result](JsonRpcRequest) -> asio::awaitable<std::expected<Json, JsonRpcError>> {
          co_return *result;
        });
    PeerService server(runtime.executor(), transport, answers);
    ASSERT_TRUE(run_on(runtime, ours->send(make_request(7, "tools/list", Json()))));
    const auto handed = transport->first();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->way, c.way);
    // Comparing the whole message shows that a large answer is neither split nor cut and keeps the
    // id 7.
    EXPECT_EQ(handed->message, make_response(Json(7), *c.result));
    server.cancel();
    run_on(runtime, server.wait_closed());
  }
}

TEST(JsonRpcTexts, FailureTextsAndDurations) {
  // The failures are built directly, with no peer. A close without a reason has the plain text,
  // one with a reason adds it after a colon, and error data given as b, a is printed as a, b.
  const std::pair<ServiceError, const char*> failures[] = {
      {{ServiceError::Rpc{{-32601, "Method not found", std::nullopt}}}, "Mcp error: -32601: Method not found"},
      {{ServiceError::Rpc{{-32000, "boom", Json{{"b", 1}, {"a", "x"}}}}},
       R"(Mcp error: -32000: boom({"a":"x","b":1}))"},
      {{ServiceError::TransportSend{"Broken pipe (os error 32)"}}, "Transport send error: Broken pipe (os error 32)"},
      {{ServiceError::TransportClosed{}}, "Transport closed"},
      {{ServiceError::TransportClosed{"the server closed its output"}},
       "Transport closed: the server closed its output"},
      {{ServiceError::UnexpectedResponse{}}, "Unexpected response type"},
      {{ServiceError::Cancelled{"x"}}, "task cancelled for reason x"},
      {{ServiceError::Timeout{std::chrono::seconds(10)}}, "request timeout after 10s"},
  };
  for (const auto& [failure, text] : failures) EXPECT_EQ(failure.message(), text);
  // The largest unit that fits at least once is used and trailing zeros are dropped: 1500 ms gives
  // 1.5s and 250 ms stays 250ms, while one nanosecond over a second needs all nine decimals.
  const std::pair<std::chrono::nanoseconds, const char*> durations[] = {
      {std::chrono::seconds(15), "15s"},       {std::chrono::milliseconds(1500), "1.5s"},
      {std::chrono::milliseconds(250), "250ms"}, {std::chrono::microseconds(1250), "1.25ms"},
      {std::chrono::microseconds(12), "12µs"}, {std::chrono::nanoseconds(7), "7ns"},
      {std::chrono::nanoseconds(1'000'000'001), "1.000000001s"},
  };
  for (const auto& [duration, text] : durations) EXPECT_EQ(format_duration(duration), text);
}

TEST(JsonRpcTexts, MessageShapes) {
  // The members present decide the kind: id with method is a request, and method alone is a
  // notification.
  EXPECT_TRUE(std::holds_alternative<JsonRpcRequest>(
      *read_json_rpc_message(Json{{"jsonrpc", "2.0"}, {"id", "a"}, {"method", "m"}})));
  EXPECT_TRUE(std::holds_alternative<JsonRpcNotification>(*read_json_rpc_message(Json{{"jsonrpc", "2.0"}, {"method", "m"}})));
  // A null result still counts as a result; what matters is that the member is there.
  EXPECT_TRUE(std::holds_alternative<JsonRpcResponse>(
      *read_json_rpc_message(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", nullptr}})));
  // An error may carry a null id, which cannot be matched to a request but is a valid message.
  EXPECT_TRUE(std::holds_alternative<JsonRpcErrorResponse>(*read_json_rpc_message(
      Json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", {{"code", -32700}, {"message", "parse"}}}})));
  std::string why;
  // Refused in turn: no "jsonrpc" member, a fractional id, and a message that is not an object.
  EXPECT_FALSE(read_json_rpc_message(Json{{"id", 1}, {"result", 1}}, &why));
  EXPECT_FALSE(read_json_rpc_message(Json{{"jsonrpc", "2.0"}, {"id", 1.5}, {"method", "m"}}, &why));
  EXPECT_FALSE(read_json_rpc_message(Json::array(), &why));
}

TEST(JsonRpcLines, SplitsBoundsAndParses) {
  LineSplitter splitter(10);
  // Two whole lines and the start of a third in one piece. next_line() gives an error, an empty
  // optional when no line is complete yet, or a line, hence the double dereference; the carriage
  // return is removed with the line end.
  splitter.append("{\"a\":1}\r\n[1]\n012345");
  EXPECT_EQ(**splitter.next_line(), "{\"a\":1}");
  EXPECT_EQ(**splitter.next_line(), "[1]");
  EXPECT_FALSE(splitter.next_line()->has_value());
  // Joined to the waiting "012345" this makes ten bytes, exactly the limit, which is still
  // allowed.
  splitter.append("6789");
  EXPECT_FALSE(splitter.next_line()->has_value());
  splitter.append("X");  // eleven bytes and still no line end
  auto too_long = splitter.next_line();
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "the server sent a line longer than 10 bytes");

  // Read straight into the buffer: only what was committed counts, and lines cross reads.
  LineSplitter reads(100);
  // Space for 64 bytes is asked for and six are filled: one whole line and the first two bytes of
  // the next.
  std::memcpy(reads.prepare(64), "[1]\n[2", 6);
  reads.commit(6);
  EXPECT_EQ(**reads.next_line(), "[1]");
  EXPECT_FALSE(reads.next_line()->has_value());
  // Completes the "[2" left from the previous read, so the line comes out as "[2]".
  std::memcpy(reads.prepare(64), "]\n", 2);
  reads.commit(2);
  EXPECT_EQ(**reads.next_line(), "[2]");
  reads.prepare(64);
  reads.commit(0);  // a read that gave nothing
  EXPECT_FALSE(reads.next_line()->has_value());

  MessageLineLimits limits{1000, 3};
  // Three nested arrays are exactly at the limit of 3; the fourth on the next line is refused.
  EXPECT_TRUE(parse_message_line("[[[1]]]", limits));
  EXPECT_EQ(parse_message_line("[[[[1]]]]", limits).error(), "server sent a message nested deeper than 3 levels");
  // Brackets inside a string are not nesting, and the escaped quote does not end the string, so
  // this line is one level deep.
  EXPECT_TRUE(parse_message_line("[\"[[[[\\\"[[[[\"]", limits));
  auto not_json = parse_message_line("Server started", limits);
  ASSERT_FALSE(not_json);
  // Only the start is compared, as the rest of the text is the JSON library's own.
  EXPECT_TRUE(not_json.error().starts_with("server wrote a line that is not JSON: parse error at line 1, column 1")) << not_json.error();
}

TEST(JsonRpcLines, AnOutOfRangeNumberIsAnErrorValueThatDoesNotRepeatTheLine) {
  // Both numbers are beyond what a double can hold, one as the whole line and one deep inside an
  // answer; the error text is the same fixed one.
  for (const char* line : {"1e400", R"({"jsonrpc":"2.0","id":1,"result":{"n":-1e400}})"}) {
    auto parsed = parse_message_line(line, MessageLineLimits{});
    ASSERT_FALSE(parsed) << line;
    EXPECT_EQ(parsed.error(), "server wrote a number that is out of range") << line;
  }
  auto not_json = parse_message_line("Listening on secret-host:4242", MessageLineLimits{});
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().find("secret-host"), std::string::npos) << not_json.error();
}

// Half a surrogate pair (a text cut inside an emoji) is U+FFFD on the fast path and on the
// library's (a byte order mark, an underflowing number), in a line and in an HTTP reply.
TEST(JsonRpcLines, ALoneSurrogateReadsAsTheReplacementCharacter) {
  // In a raw string the escape stays as six characters, so it is the parser that meets a high half
  // with no low half after it.
  const std::string answer = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Done \ud83c"}]}})";
  const Json result = {{"content", Json::array({Json{{"type", "text"}, {"text", "Done \xEF\xBF\xBD"}}})}};
  // Removing the answer's opening brace lets the text with "tiny" take its place, so the third
  // form is one whole object with an extra member and the same result.
  for (const std::string& text : {answer, "\xEF\xBB\xBF" + answer,
                                  R"({"tiny":1e-400,)" + answer.substr(1)}) {
    SCOPED_TRACE(text);
    auto line = parse_message_line(text, MessageLineLimits{});
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ((*line)["result"], result);
    auto reply = read_reply_json(text, MessageLineLimits{});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["result"], result);
  }
  // An answer that cannot be read still fails the request its id names.
  auto unreadable = unreadable_answer(R"({"jsonrpc":"2.0","id":"q\udc00","result":{"n":1e400}})", "why");
  ASSERT_TRUE(unreadable);
  // The lone low half in the id is replaced in the same way; it is the 1e400 that makes this
  // answer unreadable.
  EXPECT_EQ((*unreadable)["id"], "q\xEF\xBF\xBD");
}

TEST(JsonRpcLines, AnUnreadableAnswerWithAnIdFailsItsRequestAndAnythingElseIsSkipped) {
  // Well-formed but 100000 levels deep. In one case below the id stands after it, so the search
  // for the id has to get past the whole value.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string line;
    std::optional<Json> id;  // absent: the line is skipped
  };
  // A line is answered when it has a result or error and an id that is a string or an integer. A
  // method, a null or fractional id, neither result nor error, or a line that is no object means
  // there is no request of ours to fail.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":4,"result":{"n":1e400}})", Json(4)},
      {R"({"jsonrpc":"2.0","result":)" + deep + R"(,"id":"q-1"})", Json("q-1")},
      {R"({"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"m","data":tru}})", Json(5)},
      // The server's own request with an id like ours must not fail ours.
      {R"({"jsonrpc":"2.0","id":4,"method":"sampling/createMessage","params":)" + deep + "}", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/message","params":)" + deep + "}", std::nullopt},
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":1e400}})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":1.5,"result":1e400})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":4})", std::nullopt},
      {"1e400", std::nullopt},
      {"Server started on stdio", std::nullopt},
      {deep, std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = unreadable_answer(c.line, "why");
    // Only the first 80 characters are shown, because the deep lines run to 200000.
    ASSERT_EQ(answer.has_value(), c.id.has_value()) << c.line.substr(0, 80);
    if (!answer) continue;
    // The replacement goes through the ordinary message reader, to show it is a well-formed error
    // response carrying the id.
    auto message = read_json_rpc_message(*answer);
    ASSERT_TRUE(message);
    auto* failure = std::get_if<JsonRpcErrorResponse>(&*message);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->id, *c.id);
    EXPECT_EQ(failure->error, (JsonRpcError{-32700, "the server's answer cannot be read: why", std::nullopt}));
  }
}

TEST(JsonRpcTexts, AnErrorsNullDataIsNoDataInTheTextButIsPassedOn) {
  // Only null is treated as no data in the text; false is a value and is printed.
  const std::pair<JsonRpcError, const char*> cases[] = {
      {{-32603, "ping broken", std::nullopt}, "-32603: ping broken"},
      {{-32603, "ping broken", Json(nullptr)}, "-32603: ping broken"},
      {{-32000, "no", Json("d")}, "-32000: no(\"d\")"},
      {{-32000, "no", Json{{"b", 1}, {"a", Json::array()}}}, R"(-32000: no({"a":[],"b":1}))"},
      {{1, "x", Json(false)}, "1: x(false)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
  const JsonRpcError null_data{-32603, "ping broken", Json(nullptr)};
  EXPECT_EQ(ServiceError{ServiceError::Rpc{null_data}}.message(), "Mcp error: -32603: ping broken");
  // The JSON form keeps the null member, so an error passed on has the same shape as the one
  // received.
  EXPECT_EQ(null_data.to_json(), (Json{{"code", -32603}, {"message", "ping broken"}, {"data", nullptr}}));
}

TEST(JsonRpcFlowTexts, PayloadTextAndUpstreamErrors) {
  // A null payload prints as an empty object.
  EXPECT_EQ(payload_json_text(Json()), "{}");
  EXPECT_EQ(payload_json_text(Json::object()), "{}");
  EXPECT_EQ(payload_json_text(Json{{"b", 1}, {"a", Json::array({true})}}), "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}");
  // Keys are sorted by byte value, so "Z" comes before "_" and "_" before "a"; the accented letter
  // is written as it is, not escaped.
  EXPECT_EQ(payload_json_text(Json{{"Z", 1}, {"_", 2}, {"a", "é"}}), "{\n  \"Z\": 1,\n  \"_\": 2,\n  \"a\": \"é\"\n}");

  // An error the upstream answered with is passed on unchanged, code and data included, under
  // status 500.
  auto rpc = map_upstream_error(ServiceError{ServiceError::Rpc{JsonRpcError{-32000, "no", Json("d")}}});
  EXPECT_EQ(rpc.status, 500);
  EXPECT_EQ(rpc.error, (JsonRpcError{-32000, "no", Json("d")}));
  // A timeout gets 504 and a new error whose message puts "upstream timeout: " before the usual
  // text.
  auto timeout = map_upstream_error(ServiceError{ServiceError::Timeout{std::chrono::seconds(5)}});
  EXPECT_EQ(timeout.status, 504);
  EXPECT_EQ(timeout.error, (JsonRpcError{-32603, "upstream timeout: request timeout after 5s", std::nullopt}));
  auto unexpected = map_upstream_error(ServiceError{ServiceError::UnexpectedResponse{}});
  EXPECT_EQ(unexpected.status, 500);
  EXPECT_EQ(unexpected.error.message, "Unexpected response type");
  // A cancellation with this reason gives 504, as a timeout does.
  auto cancelled = map_upstream_error(ServiceError{ServiceError::Cancelled{"Timeout upstream"}});
  EXPECT_EQ(cancelled.status, 504);
  // A closed connection gives 500, and the close reason stays in the message.
  auto closed = map_upstream_error(ServiceError{ServiceError::TransportClosed{"the server closed its output"}});
  EXPECT_EQ(closed.status, 500);
  EXPECT_EQ(closed.error, (JsonRpcError{-32603, "Transport closed: the server closed its output", std::nullopt}));
}

}  // namespace
}  // namespace korvane
