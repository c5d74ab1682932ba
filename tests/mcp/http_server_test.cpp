// Our streamable HTTP server role: the request rules, the service's answers without sockets, and
// a real SDK client against the service behind a real listener.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <mimalloc.h>

#include "http_server/http_server_listener.hpp"
#include "mcp/mcp_test_support.hpp"
#include "mcp/http_server_test_support.hpp"
#include "mcp_server/sse_event.hpp"
#include "mcp_server/streamable_http_rules.hpp"
#include "records/json_depth.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/node_process.hpp"
#include "support/raw_http.hpp"
#include "support/raw_mcp.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

using namespace korvane::test;
using asio::ip::tcp;

// The name comes back lower-cased, without spaces, port or brackets, ready to compare with an
// allow list. The bare "::1" row matters because its last colon is not a port separator: cutting
// there would leave ":" as the name.
TEST(McpHttpServerRules, HostHeaderNames) {
  struct Case {
    const char* header;
    const char* host;
  };
  for (const Case& c : {Case{"localhost", "localhost"}, Case{"LocalHost:8787", "localhost"},
                        Case{"127.0.0.1:9", "127.0.0.1"}, Case{"[::1]:8787", "::1"}, Case{"[::1]", "::1"},
                        Case{"::1", "::1"}, Case{" example.org ", "example.org"}}) {
    EXPECT_EQ(host_header_name(c.header), c.host) << c.header;
  }
}

// The whole name is compared, so "localhost.evil.example" gains nothing from starting with an
// allowed name. With names in the list a request without a Host header is refused; an empty list
// turns the check off, even for a request that has no Host at all.
TEST(McpHttpServerRules, HostAllowList) {
  const std::vector<std::string> loopback{"localhost", "127.0.0.1", "::1"};
  EXPECT_TRUE(host_allowed("LOCALHOST:1234", loopback));
  EXPECT_TRUE(host_allowed("[::1]:80", loopback));
  EXPECT_FALSE(host_allowed("evil.example", loopback));
  EXPECT_FALSE(host_allowed("localhost.evil.example", loopback));
  EXPECT_FALSE(host_allowed(std::nullopt, loopback));
  EXPECT_TRUE(host_allowed("evil.example", {}));
  EXPECT_TRUE(host_allowed(std::nullopt, {}));
}

TEST(McpHttpServerRules, AcceptHeader) {
  struct Case {
    std::optional<std::string_view> accept;
    bool json;
    bool event_stream;
  };
  for (const Case& c : {Case{"application/json, text/event-stream", true, true}, Case{"application/json", true, false},
                        Case{"text/event-stream", false, true}, Case{"Text/Event-Stream;q=0.9", false, true},
                        Case{"*/*", true, false}, Case{"text/html", false, false}, Case{std::nullopt, false, false}}) {
    const auto replies = parse_accept(c.accept);
    EXPECT_EQ(replies.json, c.json) << c.accept.value_or("(none)");
    EXPECT_EQ(replies.event_stream, c.event_stream) << c.accept.value_or("(none)");
  }
  EXPECT_TRUE(is_json_content_type("application/json; charset=utf-8"));
  EXPECT_FALSE(is_json_content_type("text/plain"));
  EXPECT_FALSE(is_json_content_type(std::nullopt));
}

TEST(McpHttpServerRules, PeerAddressText) {
  EXPECT_EQ(peer_address_text(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 51234)), "127.0.0.1:51234");
  // IPv6 addresses get brackets, since in "::1:8" nobody could tell the port from the address.
  EXPECT_EQ(peer_address_text(tcp::endpoint(asio::ip::make_address("::1"), 8)), "[::1]:8");
  EXPECT_EQ(peer_address_text(tcp::endpoint(asio::ip::make_address("fe80::1"), 80)), "[fe80::1]:80");
}

// Calls the service directly, with no socket between: a request goes in as a value and the
// response comes back as one, with either a body or a stream to pull from. The service hands the
// same handler to each session, so a test can look at that handler for what a session delivered.
class McpHttpServerServiceTest : public ::testing::Test {
 protected:
  Runtime runtime;
  std::shared_ptr<ToolServerHandler> handler = std::make_shared<ToolServerHandler>();
  // Declared after the runtime and the handler, so it is destroyed before them; it uses the
  // runtime's executor and its lambda reads the handler member.
  StreamableHttpService service{runtime.executor(), [this] { return handler; }};

  HttpServerResponse send(HttpServerRequest request) { return run_on(runtime, service.handle(std::move(request))); }

  // Uses EXPECT and not ASSERT because the ASSERT macros return without a value, which a function
  // returning a string can't do. After a failure it hands back an empty id, and the caller's later
  // checks fail in turn.
  std::string open_session() {
    auto response = send(mcp_post(initialize_request()));
    EXPECT_EQ(response.status, 200u);
    auto id = response.headers.get(kMcpSessionIdHeader);
    EXPECT_TRUE(id);
    return id ? std::string(*id) : std::string();
  }

  // Every piece of a streamed body until it ends.
  std::string read_stream(ResponseBodyStream& stream) {
    // The lambda captures nothing and takes the stream as a parameter, because a coroutine keeps
    // its parameters in its frame but not the closure it was started from. It returns only when
    // next() yields no piece, so a caller that gets a result also knows that the stream was ended.
    return run_on(runtime, [](ResponseBodyStream& s) -> asio::awaitable<std::string> {
      std::string all;
      for (;;) {
        auto piece = co_await s.next();
        if (!piece) break;
        all += *piece;
      }
      co_return all;
    }(stream));
  }
  std::string read_piece(ResponseBodyStream& stream) {
    auto piece = run_on(runtime, stream.next());
    // An ended stream reads as an empty string here, so this helper can't tell an end from an
    // empty piece.
    return piece.value_or("");
  }
};

TEST_F(McpHttpServerServiceTest, InitializeAnswersJsonAndNamesAFreshSession) {
  auto response = send(mcp_post(initialize_request(7)));
  ASSERT_EQ(response.status, 200u);
  EXPECT_EQ(response.headers.get("content-type"), "application/json");
  auto id = response.headers.get(kMcpSessionIdHeader);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 32u);
  // With the size check above this pins the id to 32 lower-case hex digits.
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string_view::npos);
  const Json body = Json::parse(response.body);
  EXPECT_EQ(body["id"], 7);
  EXPECT_EQ(body["result"]["serverInfo"]["name"], "test-server");

  // An initialize without a session header opens a further session beside the first, so the count
  // goes to 2 and the ids differ.
  auto second = send(mcp_post(initialize_request()));
  EXPECT_NE(second.headers.get(kMcpSessionIdHeader), id);
  EXPECT_EQ(service.session_count(), 2u);
}

TEST_F(McpHttpServerServiceTest, RefusalsOfMalformedOrUnknownRequests) {
  const std::string session = open_session();
  const Json ping = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}};
  struct Case {
    const char* name;
    HttpServerRequest request;
    unsigned status;
  };
  // Takes the request by value and returns the changed copy, so each row below starts from a good
  // request and spoils one thing in it.
  auto with = [](HttpServerRequest request, const char* header, const char* value) {
    request.headers.set(header, value);
    return request;
  };
  auto with_body = [](HttpServerRequest request, std::string body) {
    request.body = std::move(body);
    return request;
  };
  // Apart from its one flaw a row is meant to be acceptable, so that the status tells which check
  // refused it. A missing session id is 400, while a well-formed id that names no session is 404,
  // which tells a client to initialize again.
  std::vector<Case> cases{
      {"no session id", mcp_post(ping), 400},
      {"unknown session", mcp_post(ping, std::string(32, '0')), 404},
      {"unsupported protocol version", with(mcp_post(ping, session), "mcp-protocol-version", "1999-01-01"), 400},
      {"accepts neither reply kind", mcp_post(ping, session, "text/html"), 406},
      {"not JSON content", with(mcp_post(ping, session), "content-type", "text/plain"), 415},
      {"not JSON", with_body(mcp_post(ping, session), "{nope"), 400},
      {"a batch", with_body(mcp_post(ping, session), "[" + ping.dump() + "]"), 400},
      {"not JSON-RPC", with_body(mcp_post(ping, session), R"({"hello":1})"), 400},
      {"initialize inside a session", mcp_post(initialize_request(), session), 400},
      {"GET without event streams", mcp_bodyless("GET", session, "application/json"), 406},
      {"GET without session", mcp_bodyless("GET", std::nullopt), 400},
      {"PUT", mcp_bodyless("PUT", session), 405},
  };
  // An initialize whose params are not what the handshake reads still gets an answer.
  for (const char* params : {R"("text")", R"({"protocolVersion":5})", R"([1])"}) {
    // These rows expect 200: the HTTP exchange and the JSON-RPC envelope are fine, and the
    // complaint about the params travels as a JSON-RPC error in the body. The params literal
    // doubles as the row's name, which works because a string literal outlives the vector.
    cases.push_back({params,
                     with_body(mcp_post(initialize_request()),
                               std::string(R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":)") + params + "}"),
                     200});
  }
  cases.push_back({"initialize without params",
                   with_body(mcp_post(initialize_request()), R"({"jsonrpc":"2.0","id":3,"method":"initialize"})"), 200});
  for (auto& c : cases) {
    auto response = send(std::move(c.request));
    EXPECT_EQ(response.status, c.status) << c.name;
    // A 403 is left out because the Host refusal answers in plain text and not JSON. The 200 rows
    // do go through this check, so they must carry an "error" member too. Parsing without
    // exceptions turns an unreadable body into a discarded value, for which contains() is false.
    if (response.status != 403) {
      EXPECT_TRUE(Json::parse(response.body, nullptr, false).contains("error")) << c.name << ": " << response.body;
    }
  }
  // The refused requests left the session usable.
  auto answered = send(mcp_post(ping, session));
  EXPECT_EQ(answered.status, 200u);
  EXPECT_EQ(Json::parse(answered.body)["result"], Json::object());
}

// A body that is not JSON, or nested too deep, is refused with the same parse error whether it
// was read in place or, being large, on the compute pool.
TEST_F(McpHttpServerServiceTest, ParseErrorsReadTheSameInPlaceAndOffTheLoop) {
  const std::string session = open_session();
  // Trailing spaces are legal after a JSON value, so 200 KiB of them make the body large without
  // changing what the parser should say about it.
  const std::string padding(200 * 1024, ' ');
  // 300 nested arrays, properly closed, so that depth is the only thing wrong with the text. The
  // test holds only while kMaxMessageDepth stays below 300.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string too_deep = "Parse error: JSON nested deeper than " + std::to_string(kMaxMessageDepth) + " levels";
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases{
      {"not JSON", "{nope", "Parse error: Invalid JSON"},
      {"not JSON, large", "{nope" + padding, "Parse error: Invalid JSON"},
      {"too deep", deep, too_deep},
      {"too deep, large", deep + padding, too_deep},
  };
  for (const Case& c : cases) {
    // The empty object is a throwaway: mcp_post supplies the headers, and the body is replaced on
    // the next line by the raw text, which a Json value could not express.
    auto request = mcp_post(Json::object(), session);
    request.body = c.body;
    const auto response = send(std::move(request));
    EXPECT_EQ(response.status, 400u) << c.name;
    const Json body = Json::parse(response.body, nullptr, false);
    EXPECT_EQ(body["error"]["code"], kJsonRpcParseError) << c.name;
    EXPECT_EQ(body["error"]["message"], c.message) << c.name;
  }
}

// A client that cuts a text inside an emoji sends half a surrogate pair: the request is read,
// the half as U+FFFD, in place and, being large, on the compute pool.
TEST_F(McpHttpServerServiceTest, HalfASurrogatePairInARequestReadsAsTheReplacementCharacter) {
  const std::string session = open_session();
  for (const std::string& padding : {std::string(), std::string(200 * 1024, ' ')}) {
    auto request = mcp_post(Json::object(), session);
    request.body = R"({"jsonrpc":"2.0","id":3,"method":"tools/call",)"
                   R"("params":{"name":"echo","arguments":{"message":"Party \ud83c"}}})" + padding;
    const auto response = send(std::move(request));
    ASSERT_EQ(response.status, 200u) << response.body;
    // EF BF BD is U+FFFD in UTF-8. The rest of the message, with the space before the half pair,
    // has to come through unchanged.
    EXPECT_EQ(Json::parse(response.body)["result"]["content"][0]["text"], "Echo: Party \xEF\xBF\xBD");
  }
}

TEST_F(McpHttpServerServiceTest, HostCheckFollowsTheAllowList) {
  auto with_host = [](const char* host) {
    auto request = mcp_post(initialize_request());
    request.headers.set("host", host);
    return request;
  };
  auto refused = send(with_host("evil.example:8787"));
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.body, "Forbidden: Host header is not allowed");
  // The refusal comes before any session is made, so a refused initialize leaves nothing behind.
  EXPECT_EQ(service.session_count(), 0u);
  EXPECT_EQ(send(with_host("[::1]:8787")).status, 200u);

  // An empty list must be given explicitly to switch the check off: the fixture's service, built
  // without options, has just refused this same host.
  StreamableHttpService open{runtime.executor(), [this] { return handler; }, {.allowed_hosts = {}, .shutdown = std::nullopt}};
  EXPECT_EQ(run_on(runtime, open.handle(with_host("evil.example:8787"))).status, 200u);
}

TEST_F(McpHttpServerServiceTest, NotificationsAreAcceptedAndReachTheHandler) {
  const std::string session = open_session();
  const Json initialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  auto response = send(mcp_post(initialized, session));
  EXPECT_EQ(response.status, 202u);
  EXPECT_TRUE(response.body.empty());
  // The 202 only says that the notification was accepted; the handler may see it later, so the
  // test waits for it before comparing the list.
  testing::eventually([&] { return !handler->notifications().empty(); });
  EXPECT_EQ(handler->notifications(), (std::vector<std::string>{"notifications/initialized"}));
}

TEST_F(McpHttpServerServiceTest, StreamedReplyCarriesProgressThenTheAnswerAndEnds) {
  const std::string session = open_session();
  // The id is a string here, and must come back as one: JSON-RPC allows strings and numbers, and
  // the answer has to repeat what the client sent.
  const Json call = {{"jsonrpc", "2.0"},
                     {"id", "call-1"},
                     {"method", "tools/call"},
                     {"params", {{"name", "progress"}, {"_meta", {{"progressToken", "tok"}}}}}};
  auto post = mcp_post(call, session, "application/json, text/event-stream");
  post.headers.add(std::string(kMcpProtocolVersionHeader), "2025-11-25");
  auto response = send(std::move(post));
  ASSERT_EQ(response.status, 200u);
  EXPECT_EQ(response.headers.get("content-type"), "text/event-stream");
  ASSERT_TRUE(response.stream);
  // This returns only once the stream has ended, so getting past it shows that the service closes
  // the stream after the answer.
  const std::string events = read_stream(*response.stream);
  std::vector<Json> messages;
  // Takes the text between "data: " (6 characters) and the end of its line. The priming event's
  // data line is empty, so its end is exactly at + 6 and it is skipped; the next search starts
  // from that line end.
  for (std::size_t at = 0; (at = events.find("data: ", at)) != std::string::npos;) {
    const auto end = events.find('\n', at);
    if (end > at + 6) messages.push_back(Json::parse(events.substr(at + 6, end - at - 6)));
    at = end;
  }
  // Two progress notifications and then the answer, in that order.
  ASSERT_EQ(messages.size(), 3u) << events;
  EXPECT_EQ(messages[0]["method"], "notifications/progress");
  EXPECT_EQ(messages[1]["params"]["progress"], 2);
  EXPECT_EQ(messages[2]["id"], "call-1");
  EXPECT_EQ(messages[2]["result"]["content"][0]["text"], "stepped");
  // A priming event (an id, the reconnection delay, no data) opens the stream, and every event
  // carries an id a client can resume after.
  EXPECT_TRUE(events.starts_with("id: ")) << events;
  const std::size_t priming_end = events.find("\n\n");
  // The piece between the end of the id line and the blank line: from "id: X\nretry: 1000\ndata:
  // \n\n" it cuts "retry: 1000\ndata: ".
  EXPECT_EQ(events.substr(events.find('\n') + 1, priming_end - events.find('\n') - 1), "retry: 1000\ndata: ");
  std::size_t ids = 0;
  for (std::size_t at = 0; (at = events.find("id: ", at)) != std::string::npos; ++at) ++ids;
  // One id for the priming event and one for each of the three messages. The JSON is compact, so
  // an "id" member inside a message has no space after its colon and is not counted.
  EXPECT_EQ(ids, 4u) << events;
}

TEST_F(McpHttpServerServiceTest, ServerMessagesWaitForAStreamAndOnlyOneStandaloneStream) {
  const std::string session = open_session();
  // The handler tells the client something while no stream is open: it waits for one.
  const Json call = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", {{"name", "notify"}}}};
  // The answer is a single JSON body, which has no room for the notification sent during the call,
  // so the service has to keep that message for later.
  auto answered = send(mcp_post(call, session));
  EXPECT_EQ(Json::parse(answered.body)["result"]["content"][0]["text"], "notified");

  auto standalone = send(mcp_bodyless("GET", session));
  ASSERT_EQ(standalone.status, 200u);
  ASSERT_TRUE(standalone.stream);
  // The kept message is already the first piece of the new stream.
  EXPECT_NE(read_piece(*standalone.stream).find("hello from the server"), std::string::npos);
  // The first stream is still held by the test, so a second standalone one is a conflict.
  EXPECT_EQ(send(mcp_bodyless("GET", session)).status, 409u);

  // Once the client has dropped the stream, another one may be opened.
  standalone.stream.reset();
  EXPECT_EQ(send(mcp_bodyless("GET", session)).status, 200u);
}

TEST_F(McpHttpServerServiceTest, DeleteEndsTheSessionAndItsStreams) {
  const std::string session = open_session();
  auto standalone = send(mcp_bodyless("GET", session));
  ASSERT_TRUE(standalone.stream);
  EXPECT_EQ(send(mcp_bodyless("DELETE", session)).status, 200u);
  // Nothing was sent on the stream, so it ends empty. Had DELETE left it open, this read would not
  // return.
  EXPECT_EQ(read_stream(*standalone.stream), "");
  EXPECT_EQ(service.session_count(), 0u);
  // The id is forgotten and not merely marked as closed, so a second DELETE and a ping get the
  // same 404 as an id that never existed.
  EXPECT_EQ(send(mcp_bodyless("DELETE", session)).status, 404u);
  EXPECT_EQ(send(mcp_post({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, session)).status, 404u);
}

TEST_F(McpHttpServerServiceTest, ShutdownEndsEverySessionAndRefusesNewOnes) {
  CancellationToken shutdown(runtime.executor());
  StreamableHttpService stoppable{runtime.executor(), [this] { return handler; }, {.shutdown = shutdown}};
  auto opened = run_on(runtime, stoppable.handle(mcp_post(initialize_request())));
  const std::string session(*opened.headers.get(kMcpSessionIdHeader));
  auto standalone = run_on(runtime, stoppable.handle(mcp_bodyless("GET", session)));
  ASSERT_TRUE(standalone.stream);

  // The token is cancelled on the runtime and not from the test's thread. Once the call returns
  // the sessions must already be gone, as the next line checks without waiting.
  call_on(runtime, [&] { shutdown.cancel(); });
  EXPECT_EQ(stoppable.session_count(), 0u);
  EXPECT_EQ(read_stream(*standalone.stream), "");
  // A stopped service answers 503, where the same request opened a session before.
  EXPECT_EQ(run_on(runtime, stoppable.handle(mcp_post(initialize_request()))).status, 503u);
}

// The service behind a real listener on 127.0.0.1, as the proxy runs it.
class McpHttpServerSdkTest : public ::testing::Test {
 protected:
  void SetUp() override { port = serve_on_loopback(runtime, service, shutdown); }
  // One token is shared by the listener and the service, so this cancel reaches both. It runs
  // here, before the members are destroyed, while the service and handler that open connections
  // use are still alive.
  void TearDown() override {
    call_on(runtime, [&] { shutdown.cancel(); });
  }

  // Runs the SDK client script and reads what it saw.
  Json run_client() { return run_peer("sdk_http_client.mjs"); }

  // Runs a client script given the endpoint's URL, a result file and `more` arguments, and reads
  // the JSON it wrote there.
  Json run_peer(const std::string& script, const std::vector<std::string>& more = {}) {
    // The folder lives until this function returns, so the result has to be read before then, and
    // the script must not need it later.
    const testing::TempFolder folder;
    const auto result = folder / "result.json";
    std::vector<std::string> args{peer_script(script).string(), "http://127.0.0.1:" + std::to_string(port) + "/mcp",
                                  result.string()};
    args.insert(args.end(), more.begin(), more.end());
    korvane::testing::NodeProcess client(
        std::move(args), {.ready = korvane::testing::NodeProcessOptions::Ready::Started,
                          .env = {{"KORVANE_SOURCE_DIR", source_dir().string()}}});
    // The file's existence is the only sign that the script is done, so a script must put it there
    // complete. Text that can't be parsed gives a discarded value, which the tests check for
    // before they look at members.
    testing::eventually([&] { return std::filesystem::exists(result); }, 30s);
    return Json::parse(testing::read_file(result), nullptr, false);
  }

  // The order matters: the token needs the runtime's executor, and the service needs the runtime
  // and the token. Destruction runs the other way, so the service goes first.
  Runtime runtime;
  CancellationToken shutdown{runtime.executor()};
  std::shared_ptr<ToolServerHandler> handler = std::make_shared<ToolServerHandler>();
  StreamableHttpService service{runtime.executor(), [this] { return handler; }, {.shutdown = shutdown}};
  int port = 0;
};

TEST_F(McpHttpServerSdkTest, RealClientRunsAWholeSession) {
  const Json seen = run_client();
  ASSERT_FALSE(seen.is_discarded());
  // A script that fails reports its reason under "error"; stopping here shows that reason instead
  // of a row of missing members.
  ASSERT_FALSE(seen.contains("error")) << seen["error"].get<std::string>();
  EXPECT_EQ(seen["sessionId"].get<std::string>().size(), 32u);
  EXPECT_EQ(seen["protocolVersion"], "2025-11-25");
  EXPECT_EQ(seen["serverInfo"]["name"], "test-server");
  EXPECT_EQ(seen["echo"], "Echo: hello");
  EXPECT_EQ(seen["progress"], Json::array({1, 2}));
  EXPECT_EQ(seen["progressResult"], "stepped");
  EXPECT_EQ(seen["ask"], "sampled: why");
  EXPECT_EQ(seen["notifyResult"], "notified");
  EXPECT_EQ(seen["logged"]["data"], "hello from the server");
  EXPECT_TRUE(seen["sessionAfterDelete"].is_null());
  EXPECT_EQ(seen["staleStatus"], 404);
  EXPECT_EQ(service.session_count(), 0u);
  const auto notifications = handler->notifications();
  // Only looks for this one notification, as the SDK is free to send others.
  EXPECT_NE(std::ranges::find(notifications, "notifications/initialized"), notifications.end());
}

// Node's http2 client closing each request's stream on the first event of its answer: every
// close is a reset of a stream the client has finished with, which must not count as a flood.
TEST_F(McpHttpServerSdkTest, AnH2cClientThatClosesEachAnsweredStreamKeepsItsConnection) {
  // The count has to exceed whatever number of resets the server tolerates, or the test would pass
  // without showing anything.
  constexpr int kRequests = 3000;
  const Json seen = run_peer("h2c_closing_client.mjs", {std::to_string(kRequests)});
  ASSERT_FALSE(seen.is_discarded());
  EXPECT_TRUE(seen["failure"].is_null()) << seen["failure"];
  EXPECT_TRUE(seen["goaway"].is_null()) << "GOAWAY " << seen["goaway"];
  EXPECT_EQ(seen["closedAfterFirstEvent"], kRequests);
  // A ping after all the closes must still be answered, and the event stream must still be open:
  // the connection was kept, not replaced.
  EXPECT_EQ(seen["pingStatus"], 200);
  EXPECT_NE(seen.value("pingText", "").find(R"("result":{})"), std::string::npos) << seen["pingText"];
  EXPECT_EQ(seen["eventStreamOpen"], true);
}

// A client that waits for leave before it sends its body (curl does for large bodies).
TEST_F(McpHttpServerSdkTest, ExpectContinueIsAnsweredBeforeTheBody) {
  // Plain blocking calls on a socket of the test's own, so this io_context never has to run. They
  // throw when the server closes the connection, which keeps the read loops below from spinning.
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  const std::string body = initialize_request().dump();
  // The head announces the body's length but the body is held back. A server that waited for it
  // without first sending the interim answer would leave the client waiting too.
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Accept: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  std::string received;
  char buffer[4096];
  while (received.find("\r\n\r\n") == std::string::npos) received.append(buffer, socket.read_some(asio::buffer(buffer)));
  EXPECT_TRUE(received.starts_with("HTTP/1.1 100 Continue\r\n")) << received;
  asio::write(socket, asio::buffer(body));
  while (received.find("serverInfo") == std::string::npos) received.append(buffer, socket.read_some(asio::buffer(buffer)));
  // The buffer still begins with the 100 response, so the final status is searched for and not
  // expected at the start.
  EXPECT_NE(received.find("HTTP/1.1 200 OK"), std::string::npos) << received;
}

// The answer to a call of the "large" tool as its client reads it: compact JSON.
std::string large_answer_text(int id, std::size_t bytes) {
  // Rebuilds the expected text from the byte count alone, so the handler's "large" tool must make
  // its text the same way, and the members must come out in the same order, for a byte-for-byte
  // comparison to hold.
  const Json result = {{"content", Json::array({{{"type", "text"}, {"text", numbered_text(bytes)}}})}};
  return make_response(Json(id), result).dump();
}

// after_ms delays the answer, which gives a test time to break the connection before it comes.
Json large_call(int id, std::size_t bytes, int after_ms = 0) {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"method", "tools/call"},
          {"params", {{"name", "large"}, {"arguments", {{"bytes", bytes}, {"after_ms", after_ms}}}}}};
}

// The id of the first event of a body, and the event after it on the same stream.
std::pair<std::string, std::string> first_and_next_event_id(std::string_view body) {
  // For a body that starts with "id: 7-0" this gives "7-0" and "7-1": the part before the first
  // dash names the stream, the number counts its events. A body without an id line gives an empty
  // first id and "-1", so a caller should check the first before it relies on the second.
  const std::size_t end = body.find('\n');
  const std::string first(body.starts_with("id: ") ? body.substr(4, end - 4) : std::string_view());
  return {first, first.substr(0, first.find('-')) + "-1"};
}

// A large answer (written out off the event loop, and past the size from which a streamed piece
// leaves without a copy) over a real connection: as the JSON body to a client that accepts
// nothing else, and as the event after the priming one on the POST's stream. Byte for byte.
TEST_F(McpHttpServerSdkTest, ALargeAnswerArrivesWholeAsABodyAndAsAnEvent) {
  const std::string session = korvane::testing::raw_mcp_initialize(port, "/mcp", "large-client");
  ASSERT_FALSE(session.empty());
  constexpr std::size_t kBytes = 400 * 1024;
  struct Case {
    const char* accept;
    bool streamed;
  } cases[] = {{"application/json", false}, {"application/json, text/event-stream", true}};
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    // Each call gets its own id and its own connection; the session belongs to neither and serves
    // both.
    ++id;
    korvane::testing::RawHttpConnection client(port);
    ASSERT_TRUE(client.send(korvane::testing::raw_mcp_post("/mcp", session, c.accept, large_call(id, kBytes).dump())));
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    ASSERT_EQ(korvane::testing::response_status(*response), 200);
    const std::string body = korvane::testing::response_body(*response);
    const std::string expected = large_answer_text(id, kBytes);
    if (!c.streamed) {
      // EXPECT_TRUE over == and not EXPECT_EQ, so that a failure does not print 400 KiB twice.
      EXPECT_TRUE(body == expected) << "the body is not the answer";
      continue;
    }
    const std::size_t after_priming = body.find("\n\n") + 2;
    const auto [priming, answer] = first_and_next_event_id(body);
    // Compares everything after the priming event's blank line, so an extra event or a stray byte
    // after the answer fails as well.
    EXPECT_TRUE(body.substr(after_priming) == format_sse_data(answer, expected)) << "the event is not the answer";
  }
}

// A client may post megabytes (a tool call with a large argument); reading them would hold the
// event loop for tens of milliseconds, so a large body is read on the compute pool. The handler
// runs on the one loop thread and tells whether the argument it got lies in that thread's heap,
// that is, whether it was read there. A small body is still read in place.
#ifndef KORVANE_SANITIZED
class ArgumentHeapHandler : public ToolServerHandler {
 public:
  boost::asio::awaitable<std::expected<Json, JsonRpcError>> handle_request(const PeerHandle& peer,
                                                                          JsonRpcRequest request) override {
    // The handshake and the other methods keep the normal behaviour; without them the client could
    // not open a session.
    if (request.method != "tools/call") {
      co_return co_await ToolServerHandler::handle_request(peer, std::move(request));
    }
    // A reference and not a copy: a copy would be allocated on the loop thread, and the answer
    // would then be "loop" wherever the body had been read.
    const std::string& blob = request.params["arguments"]["blob"].get_ref<const std::string&>();
    // mimalloc gives each thread its own default heap, so this asks whether the block belongs to
    // the thread running the handler. It can tell only while the string's memory comes from
    // mimalloc.
    const bool read_here = mi_heap_check_owned(mi_heap_get_default(), blob.data());
    co_return Json{{"content", Json::array({{{"type", "text"}, {"text", read_here ? "loop" : "pool"}}})},
                   {"bytes", blob.size()}};
  }
};
#endif

TEST(McpHttpServerLargePost, ALargeBodyIsReadOffTheLoopAndASmallOneInPlace) {
#ifdef KORVANE_SANITIZED
  GTEST_SKIP() << "the sanitizers' allocator does not tell which thread a block belongs to";
#else
  Runtime runtime;
  CancellationToken shutdown(runtime.executor());
  auto handler = std::make_shared<ArgumentHeapHandler>();
  StreamableHttpService service{runtime.executor(), [handler] { return handler; }, {.shutdown = shutdown}};
  const int port = serve_on_loopback(runtime, service, shutdown);
  const std::string session = korvane::testing::raw_mcp_initialize(port, "/mcp", "large-poster");
  ASSERT_FALSE(session.empty());
  int id = 20;
  // 3 MiB is well past the size read in place and 1000 bytes well below it, yet still too long for
  // a string's inline buffer, so both blobs are heap blocks of their own.
  for (const auto& [bytes, where] : {std::pair{std::size_t(3 * 1024 * 1024), "pool"}, std::pair{std::size_t(1000), "loop"}}) {
    SCOPED_TRACE(bytes);
    const std::string blob = numbered_text(bytes);
    const Json call = {{"jsonrpc", "2.0"},
                       {"id", ++id},
                       {"method", "tools/call"},
                       {"params", {{"name", "where"}, {"arguments", {{"blob", blob}}}}}};
    korvane::testing::RawHttpConnection client(port);
    ASSERT_TRUE(client.send(korvane::testing::raw_mcp_post("/mcp", session, "application/json", call.dump())));
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    ASSERT_EQ(korvane::testing::response_status(*response), 200);
    const Json answer = Json::parse(korvane::testing::response_body(*response));
    EXPECT_EQ(answer["id"], id);
    // The handler reports the size it got, so a body cut short on either path would show.
    EXPECT_EQ(answer["result"]["bytes"], blob.size());
    EXPECT_EQ(answer["result"]["content"][0]["text"], where);
  }
  // There is no fixture to stop the listener here, so the test does it while the service and the
  // handler are still alive.
  call_on(runtime, [&] { shutdown.cancel(); });
#endif
}

// A client whose POST stream broke before its large answer came gets the whole answer from the
// replay, on the GET that resumes after the last event it saw.
TEST_F(McpHttpServerSdkTest, ALargeAnswerThatCameWhileTheStreamWasBrokenIsReplayedWhole) {
  const std::string session = korvane::testing::raw_mcp_initialize(port, "/mcp", "resuming-client");
  ASSERT_FALSE(session.empty());
  constexpr std::size_t kBytes = 400 * 1024;
  std::string priming;
  std::string answer;
  {
    korvane::testing::RawHttpConnection client(port);
    // The priming event comes at once and the answer 300 ms later, which leaves time to read the
    // first and hang up before the second.
    ASSERT_TRUE(client.send(korvane::testing::raw_mcp_post("/mcp", session, "application/json, text/event-stream",
                                                           large_call(3, kBytes, 300).dump())));
    ASSERT_TRUE(client.received("data: \n\n"));  // the priming event's end
    // The response has not ended, so the test looks at the bytes received so far. The two ids are
    // declared outside the block because they are needed after the connection is gone.
    std::tie(priming, answer) = first_and_next_event_id(korvane::testing::response_body(client.unread()));
    ASSERT_FALSE(priming.empty()) << client.unread();
  }  // the client's connection broke
  // 600 ms is twice the tool's delay, so the answer is already stored when the client returns and
  // comes from the replay, not live.
  std::this_thread::sleep_for(600ms);  // the answer comes meanwhile
  korvane::testing::RawHttpConnection resuming(port);
  const std::string last_seen = "Last-Event-ID: " + priming + "\r\n";
  ASSERT_TRUE(resuming.send(korvane::testing::raw_mcp_head("GET", "/mcp", session, last_seen)));
  // This waits for the whole response, so the resumed stream must end once the answer has been
  // replayed.
  const auto response = resuming.read_response();
  ASSERT_TRUE(response);
  ASSERT_EQ(korvane::testing::response_status(*response), 200);
  // The body is exactly the one missed event under its expected id: the priming event the client
  // already saw is not sent again.
  EXPECT_TRUE(korvane::testing::response_body(*response) == format_sse_data(answer, large_answer_text(3, kBytes)))
      << "the replay is not the whole answer";
}

// Over a real connection as in-process: a request with two Host fields is refused whatever the
// first one names.
TEST_F(McpHttpServerSdkTest, TwoHostFieldsAreAnswered400) {
  const std::string body = initialize_request().dump();
  // Even a second field that repeats the allowed name is refused; it is the count that matters,
  // not the values.
  for (const char* second : {"127.0.0.1", "evil.example"}) {
    korvane::testing::RawHttpConnection client(port);
    client.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: " + std::string(second) +
                "\r\nContent-Type: application/json\r\nAccept: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    const auto answer = client.read_response().value_or("");
    EXPECT_EQ(korvane::testing::response_status(answer), 400) << second;
    EXPECT_EQ(korvane::testing::response_body(answer), kManyHostsBody) << second;
  }
  // The body was a valid initialize, so a zero count shows that the refusal came before the
  // session was made.
  EXPECT_EQ(service.session_count(), 0u);
}

}  // namespace
}  // namespace korvane
