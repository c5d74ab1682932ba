/*
 * Drives the client side of the MCP HTTP transport and checks what it sends, what it refuses and
 * how failures read. Two tests call the bearer and header helpers directly; the others connect to
 * something on loopback, a plain acceptor, an unused port or a Node script. Where a script serves,
 * the fixture starts it on a free port, runs the handshake, and blocks on the runtime for each
 * call, so steps in a test body happen one after another. Closing with cancel_and_wait is what
 * sends the DELETE, so checks on the whole request log come after it, while the server process is
 * still up to be asked.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <set>
#include <thread>

#include "http_test_support.hpp"
#include "jsonrpc/message_lines.hpp"
#include "support/temp_folder.hpp"
#include "telemetry/logged_events.hpp"
#include "telemetry/logging.hpp"

namespace korvane {
namespace {

using namespace korvane::test;
using tcp = boost::asio::ip::tcp;

using HttpTransportTest = HttpTransportFixture;

// The token is trimmed first, multi-byte spaces such as the no-break space included, and then
// loses one leading "bearer" in any letter case, provided a plain space follows it. A tab does not
// count as that space, so "Bearer\tabc" stays whole, and the prefix goes only once, so "bearer
// bearer x" keeps its second word.
TEST(HttpTransportHeaders, BearerTokenNormalising) {
  struct Case {
    std::string given, expected;
  };
  const std::vector<Case> cases = {
      {"  bEaReR abc123  ", "abc123"},
      {"Bearer\tabc", "Bearer\tabc"},
      {"    ", ""},
      {"Bearer ", "Bearer"},  // trimmed first, so no space follows the word
      {"bearer bearer x", "bearer x"},
      {"\xc2\xa0tok\xe3\x80\x80", "tok"},
      {"Bearer \xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"Beare", "Beare"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_bearer_token(c.given), c.expected) << c.given;
}

TEST(HttpTransportHeaders, HeaderMapChecksNamesAndValues) {
  // Names that differ only in case become one lower-case entry. The input map sorts by byte, with
  // 'X' before 'x', so "X-Key" comes ahead of "x-key" and the later value, "lower", is the one
  // kept: three headers in, two out. A tab and non-ASCII bytes are allowed inside a value.
  auto merged = build_header_map({{"X-Key", "upper"}, {"x-key", "lower"}, {"X-Tab", "a\tb \xc3\xa9"}});
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->size(), 2u);
  EXPECT_EQ(merged->at("x-key"), "lower");
  EXPECT_EQ(merged->at("x-tab"), "a\tb \xc3\xa9");
  EXPECT_TRUE(build_header_map({})->empty());

  struct Case {
    std::map<std::string, std::string> headers;
    std::string text;
  };
  // The error quotes the name as it was given, not lowered. The last case fixes the order of
  // checking: "A-First" sorts before "B bad", so its value is reported although a bad name
  // follows. Checking all names before the values would change that text.
  const std::vector<Case> cases = {
      {{{"", "v"}}, "invalid header name : invalid HTTP header name"},
      {{{"a b", "v"}}, "invalid header name a b: invalid HTTP header name"},
      {{{"a:b", "v"}}, "invalid header name a:b: invalid HTTP header name"},
      {{{"a\"b", "v"}}, "invalid header name a\"b: invalid HTTP header name"},
      {{{"X-Bad", "one\r\ntwo"}}, "invalid value for header X-Bad: failed to parse header value"},
      {{{"A-First", "\x7f"}, {"B bad", "v"}}, "invalid value for header A-First: failed to parse header value"},
  };
  for (const auto& c : cases) {
    auto built = build_header_map(c.headers);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, McpError::Kind::Transport);
    EXPECT_EQ(built.error().text, c.text);
  }
}

// A listener that counts the connections made to it: a refused configuration must send nothing.
TEST_F(HttpTransportTest, RefusedConfigurationSendsNothing) {
  // This context is never run. The kernel completes loopback connections into the listen backlog
  // by itself, so a connection attempt would be noticed without any handler here.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Needed for the accept at the end: with nothing waiting, a blocking accept would hang in
  // exactly the case that should pass.
  acceptor.non_blocking(true);
  const std::string url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/mcp";

  struct Case {
    std::optional<std::string> bearer;
    std::map<std::string, std::string> headers;
    std::string text;
  };
  // A blank bearer still counts as set, so "   " conflicts with a custom Authorization header,
  // whose name is matched in any letter case. In the last case both faults are present and the bad
  // header name wins over the conflict.
  const std::vector<Case> cases = {
      {std::nullopt, {{"X-Ok", "v"}, {"X Bad", "v"}}, "invalid header name X Bad: invalid HTTP header name"},
      {"tok", {{"AuThOrIzAtIoN", "Basic x"}}, "set either the bearer token or a custom Authorization header, not both"},
      {"   ", {{"authorization", "x"}}, "set either the bearer token or a custom Authorization header, not both"},
      {"tok", {{"authorization", "x"}, {"bad\n", "v"}}, "invalid header name bad\n: invalid HTTP header name"},
  };
  for (const auto& c : cases) {
    auto outcome = connect(url, c.bearer, c.headers);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "transport: " + c.text);
  }
  // One look after all the cases is enough, because a connection made by an earlier one would be
  // waiting in the backlog. would_block means that the queue is empty.
  tcp::socket socket(io);
  boost::system::error_code error;
  acceptor.accept(socket, error);
  EXPECT_EQ(error, asio::error::would_block) << "a connection was made";
}

// The port is picked as free and nothing is started on it, so the connect meets a refusal. Only
// the system's reason is searched for, which leaves the wording around it open.
TEST_F(HttpTransportTest, RefusedPortSaysConnectionRefused) {
  auto outcome = connect("http://127.0.0.1:" + std::to_string(free_port()) + "/mcp");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, McpError::Kind::Transport);
  EXPECT_NE(outcome.error().text.find("Connection refused"), std::string::npos) << outcome.error().text;
}

// The tool list and the echoed text are searched, not compared whole, so the server may offer more
// tools or wrap the message in words of its own.
TEST_F(HttpTransportTest, EverythingServerConnectsListsAndCalls) {
  auto service = serve_and_connect({everything_server().string(), "streamableHttp"});
  ASSERT_TRUE(service);
  auto peer = service->peer();
  auto tools = run_on(runtime, peer.request("tools/list", Json::object()));
  ASSERT_TRUE(tools) << tools.error().message();
  std::vector<std::string> names;
  for (const auto& tool : (*tools)["tools"]) names.push_back(tool["name"]);
  EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());

  auto echo = run_on(runtime, peer.request("tools/call", tool_call("echo", {{"message", "over http"}})));
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_NE((*echo)["content"][0]["text"].get<std::string>().find("over http"), std::string::npos);
  run_on(runtime, service->cancel_and_wait());
}

TEST_F(HttpTransportTest, RequestsCarrySessionVersionAndConfiguredHeaders) {
  auto service = serve_and_connect({peer_script("http_header_server.mjs").string()}, {}, "  bearer s3cret ",
                                   {{"X-Custom", "custom value"}});
  ASSERT_TRUE(service);
  auto peer = service->peer();
  auto call = run_on(runtime, peer.request("tools/call", tool_call("seen-headers", Json::object())));
  ASSERT_TRUE(call) << call.error().message();
  // The tool's text is itself JSON, hence the second parse. The empty default turns a missing
  // header into a failed comparison with the expected value. The configured "  bearer s3cret "
  // arrives as "Bearer s3cret": normalised to the bare token, then given the standard prefix.
  auto seen = Json::parse((*call)["content"][0]["text"].get<std::string>());
  EXPECT_EQ(seen.value("authorization", ""), "Bearer s3cret");
  EXPECT_EQ(seen.value("x-custom", ""), "custom value");
  EXPECT_EQ(seen.value("mcp-protocol-version", ""), "2025-11-25");
  EXPECT_FALSE(seen.value("mcp-session-id", "").empty());
  EXPECT_EQ(seen.value("accept", ""), "application/json, text/event-stream");
  EXPECT_EQ(seen.value("content-type", ""), "application/json");

  // The standalone GET stream is tried after initialize. It goes out on a connection of its own,
  // so the server is given the time to take it in before the close: otherwise, on a loaded
  // machine, it may read that connection's request after the DELETE.
  const auto seen_methods = [&] { return Json::parse(run_on(runtime, fetch_text(server->url("/methods")))); };
  // The result is not checked here: if the GET never comes, the expectation after the close fails
  // and prints the methods that were seen.
  korvane::testing::eventually([&] {
    const auto list = seen_methods();
    return std::find(list.begin(), list.end(), "GET") != list.end();
  });
  // Closing ends the session with a DELETE.
  run_on(runtime, service->cancel_and_wait());
  // Fetched again, since the list polled above was taken before the close and cannot hold the
  // DELETE.
  const auto list = seen_methods();
  EXPECT_NE(std::find(list.begin(), list.end(), "GET"), list.end()) << list.dump();
  EXPECT_EQ(list.back(), "DELETE") << list.dump();
}

std::vector<std::string> http_reply_server() { return {peer_script("http_reply_server.mjs").string()}; }

// Reads the first content entry's text. The result must hold one, so callers assert that the call
// succeeded before they use this.
std::string call_text(const Json& result) { return result["content"][0]["text"].get<std::string>(); }

// Each reply below fails its own call, and only that: the next call on the same connection is
// answered. The error texts are what the user sees of a failed call.
TEST_F(HttpTransportTest, UnreadableOrRefusedReplyFailsOnlyItsCall) {
  auto service = serve_and_connect(http_reply_server());
  ASSERT_TRUE(service);
  auto peer = service->peer();
  // Taken from the default limits, so the expected texts follow a change of the default.
  const std::string limit = std::to_string(MessageLineLimits{}.max_line_bytes);
  // Two prefixes tell where reading failed: an oversized header breaks the response's head, while
  // an oversized trailer is met only once the body is being read.
  const std::string unreadable_head = "error sending request for url (" + server->url() + "): invalid HTTP response: ";
  const std::string unreadable_body = "error reading response body from url (" + server->url() +
                                      "): invalid HTTP response: ";
  // Each character takes two bytes, so with the "x" before them the expected text is 1 + 2 * 255 =
  // 511 bytes, or 256 characters. The "x" also puts each of them at an odd offset: a cut at an
  // even byte count, such as 512, would split one.
  std::string e_acute_255;
  for (int i = 0; i < 255; ++i) e_acute_255 += "\xc3\xa9";
  struct Case {
    std::string tool;
    std::string text;  // after "Mcp error: -32603: "
    // False for the two parse errors only, whose text goes on after the part compared here.
    bool whole = true;  // false: the start of the text
  };
  // Names ending in "-body" and "-event" ask for a fault in a plain reply and in an event stream.
  // Both paths must report nesting, number range and bad JSON in the same words; the size limit
  // names a reply in one and an event in the other.
  const std::vector<Case> cases = {
      {"status-500", "HTTP status 500: x" + e_acute_255},
      {"status-503", "HTTP status 503"},
      {"status-502-bytes", "HTTP status 502: bad \xef\xbf\xbd\xef\xbf\xbd bytes"},
      {"deep-body", "the server sent JSON nested deeper than 256 levels"},
      {"deep-event", "the server sent JSON nested deeper than 256 levels"},
      {"huge-number-body", "the server sent a number that is out of range"},
      {"huge-number-event", "the server sent a number that is out of range"},
      {"not-json-body", "the server sent a message that is not JSON: parse error at line 1, column 1", false},
      {"not-json-event", "the server sent a message that is not JSON: parse error at line 1, column 1", false},
      {"big-body", "the server sent a reply larger than " + limit + " bytes"},
      {"big-event", "the server sent an event larger than " + limit + " bytes"},
      {"no-answer-body", "the server's reply holds no answer to the request"},
      {"refused-resume", "HTTP status 500: no events kept"},
      {"header-over-64k", unreadable_head + "header field too large"},
      {"trailer-over-64k", unreadable_body + "trailer field too large"},
      {"event-trailer-over-64k", unreadable_body + "trailer field too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    auto call = run_on(runtime, peer.request("tools/call", tool_call(c.tool, Json::object())));
    ASSERT_FALSE(call);
    const std::string expected = "Mcp error: -32603: " + c.text;
    if (c.whole) {
      EXPECT_EQ(call.error().message(), expected);
    } else {
      EXPECT_TRUE(call.error().message().starts_with(expected)) << call.error().message();
    }
    // The tool's name serves as the message, so an answer left over from an earlier round would
    // not match.
    auto echo = run_on(runtime, peer.request("tools/call", tool_call("echo", {{"message", c.tool}})));
    ASSERT_TRUE(echo) << echo.error().message();
    EXPECT_EQ(call_text(*echo), "Echo: " + c.tool);
  }
  EXPECT_FALSE(call_on(runtime, [&] { return peer.is_closed(); }));
  run_on(runtime, service->cancel_and_wait());
}

// An initialize answer that is not readable HTTP fails the connect with what the server sent,
// not with the handshake's time-out.
TEST_F(HttpTransportTest, UnreadableInitializeAnswerFailsTheConnectAtOnce) {
  // Started and connected in two steps because serve_and_connect records a test failure when the
  // connect fails, which is the outcome wanted here.
  ASSERT_TRUE(start_server(http_reply_server(), {{"FILL_INITIALIZE", "1"}}));
  auto outcome = connect(server->url());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "transport: initialize failed: Mcp error: -32603: error sending request for url (" +
                                             server->url() + "): invalid HTTP response: header field too large");
}

// A refused notification or answer has no call to fail: it is dropped and the connection goes
// on. Here "notifications/initialized" is refused, and so is our answer to the server's ping.
TEST_F(HttpTransportTest, RefusedNotificationOrAnswerIsDropped) {
  auto service = serve_and_connect(http_reply_server(), {{"REFUSE_NOTIFICATIONS", "1"}});
  ASSERT_TRUE(service);
  auto peer = service->peer();
  auto pinged = run_on(runtime, peer.request("tools/call", tool_call("ask-ping", Json::object())));
  ASSERT_TRUE(pinged) << pinged.error().message();
  EXPECT_EQ(call_text(*pinged), "pinged");
  auto echo = run_on(runtime, peer.request("tools/call", tool_call("echo", {{"message", "still here"}})));
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_EQ(call_text(*echo), "Echo: still here");
  EXPECT_FALSE(call_on(runtime, [&] { return peer.is_closed(); }));
  run_on(runtime, service->cancel_and_wait());

  // The log also holds GET and DELETE requests, and the GET's place among the others is not fixed,
  // so only the POSTs are compared. One without a method name in "rpc" is our answer to the ping.
  // The exact list also shows that neither refused message was posted a second time.
  std::vector<std::string> posts;
  for (const auto& entry : server_log()) {
    if (entry["method"] == "POST") posts.push_back(entry["rpc"].is_string() ? entry["rpc"].get<std::string>() : "answer");
  }
  EXPECT_EQ(posts, (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call", "answer",
                                             "tools/call"}));
}

// However many of our answers the server refuses, the log has ten of the refusals and the count
// of the rest.
TEST_F(HttpTransportTest, RepeatedRefusalsAreCountedNotEachLogged) {
  // Declared before the log guard, so that the guard is destroyed first and the folder outlives
  // the logging that writes into it.
  testing::TempFolder folder;
  LogGuard logging = init_logging(folder.path(), {.filter_expression = "info"});
  auto service = serve_and_connect(http_reply_server());
  ASSERT_TRUE(service);
  auto peer = service->peer();
  constexpr int kPings = 30;
  auto pinged = run_on(runtime, peer.request("tools/call", tool_call("ask-pings", {{"count", kPings}})));
  ASSERT_TRUE(pinged) << pinged.error().message();
  EXPECT_EQ(call_text(*pinged), "pinged");
  auto echo = run_on(runtime, peer.request("tools/call", tool_call("echo", {{"message", "still here"}})));
  ASSERT_TRUE(echo) << echo.error().message();
  run_on(runtime, service->cancel_and_wait());
  // The messages are read back from the log's files, so what is still buffered has to be written
  // out first.
  logging.flush();

  const auto messages = testing::logged_messages(folder.path());
  EXPECT_EQ(testing::count_starting_with(messages, "mcp http: the server refused the answer"), 10u);
  // The server has every answer before it answers the call, but the last refusals may still be on
  // their way to us when the connection ends; those are not counted.
  const auto held_back = testing::held_back_total(
      messages, "mcp http: {} more refusals of notifications and answers were not logged");
  EXPECT_GE(held_back, 1u);
  // Of 30 answers ten refusals are logged one by one, which leaves at most 20 to be counted.
  EXPECT_LE(held_back, kPings - 10u);
}

// The initialize answer's version is sent on every later request, POST, GET and DELETE alike;
// one that no header can carry is replaced by ours.
TEST_F(HttpTransportTest, LaterRequestsCarryTheNegotiatedVersion) {
  struct Case {
    std::string answered;
    std::string sent;
  };
  // A line break would end the header and start another one, so that version is replaced as a
  // whole, not cut at the break. An empty version is replaced too.
  const std::vector<Case> cases = {
      {"2025-06-18", "2025-06-18"},
      {"2025-06-18\r\nX-Injected: yes", "2025-11-25"},
      {"", "2025-11-25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answered);
    auto service = serve_and_connect(http_reply_server(), {{"PROTOCOL_VERSION", c.answered}});
    ASSERT_TRUE(service);
    // The replacement concerns the header alone: the peer's info keeps the version exactly as the
    // server answered it.
    EXPECT_EQ(service->peer_info()["protocolVersion"], c.answered);
    ASSERT_TRUE(run_on(runtime, service->peer().request("tools/call", tool_call("echo", {{"message", "v"}}))));
    // Waited for before the close, since the stream opens in the background and its GET might
    // otherwise be missing from the log.
    ASSERT_TRUE(server_saw("GET"));
    run_on(runtime, service->cancel_and_wait());

    auto log = server_log();
    // At least three POSTs (initialize, notifications/initialized, tools/call), the GET and the
    // DELETE.
    ASSERT_GE(log.size(), 5u) << log.dump();
    EXPECT_EQ(log[0]["rpc"], "initialize");
    // Nothing has been negotiated when initialize goes out, so it carries no version; the loop
    // below therefore starts at the second entry.
    EXPECT_TRUE(log[0]["version"].is_null());
    std::set<std::string> methods;
    for (std::size_t i = 1; i < log.size(); ++i) {
      EXPECT_EQ(log[i]["version"], c.sent) << log[i].dump();
      methods.insert(log[i]["method"].get<std::string>());
    }
    // A set, because the GET may land anywhere among the later POSTs; what matters is that each
    // kind of request was seen and had its version checked.
    EXPECT_EQ(methods, (std::set<std::string>{"POST", "GET", "DELETE"}));
  }
}

}  // namespace
}  // namespace korvane
