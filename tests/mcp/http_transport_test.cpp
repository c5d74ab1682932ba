#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http_test_support.hpp"

namespace korvane {
namespace {

using namespace korvane::test;
using tcp = boost::asio::ip::tcp;

using HttpTransportTest = HttpTransportFixture;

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
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  acceptor.non_blocking(true);
  const std::string url = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/mcp";

  struct Case {
    std::optional<std::string> bearer;
    std::map<std::string, std::string> headers;
    std::string text;
  };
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
  tcp::socket socket(io);
  boost::system::error_code error;
  acceptor.accept(socket, error);
  EXPECT_EQ(error, asio::error::would_block) << "a connection was made";
}

TEST_F(HttpTransportTest, RefusedPortSaysConnectionRefused) {
  auto outcome = connect("http://127.0.0.1:" + std::to_string(free_port()) + "/mcp");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, McpError::Kind::Transport);
  EXPECT_NE(outcome.error().text.find("Connection refused"), std::string::npos) << outcome.error().text;
}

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
  auto seen = Json::parse((*call)["content"][0]["text"].get<std::string>());
  EXPECT_EQ(seen.value("authorization", ""), "Bearer s3cret");
  EXPECT_EQ(seen.value("x-custom", ""), "custom value");
  EXPECT_EQ(seen.value("mcp-protocol-version", ""), "2025-11-25");
  EXPECT_FALSE(seen.value("mcp-session-id", "").empty());
  EXPECT_EQ(seen.value("accept", ""), "application/json, text/event-stream");
  EXPECT_EQ(seen.value("content-type", ""), "application/json");

  // Closing ends the session with a DELETE; the standalone GET stream was tried after initialize.
  run_on(runtime, service->cancel_and_wait());
  const auto methods = run_on(runtime, fetch_text(server->url("/methods")));
  auto list = Json::parse(methods);
  EXPECT_NE(std::find(list.begin(), list.end(), "GET"), list.end()) << methods;
  EXPECT_EQ(list.back(), "DELETE") << methods;
}

TEST_F(HttpTransportTest, EverythingServerReportsProgressOverTheEventStream) {
  auto service = serve_and_connect({everything_server().string(), "streamableHttp"});
  ASSERT_TRUE(service);
  auto peer = service->peer();
  auto call = run_on(runtime, peer.request("tools/call", tool_call("trigger-long-running-operation",
                                                                    {{"duration", 0.3}, {"steps", 3}}, "run-1")));
  ASSERT_TRUE(call) << call.error().message();
  for (int step = 1; step <= 3; ++step) {
    auto progress = next_progress();
    ASSERT_TRUE(progress) << "step " << step;
    EXPECT_EQ(progress->server_id, "srv");
    EXPECT_EQ(progress->token, "run-1");
    EXPECT_EQ(progress->progress, step);
    EXPECT_EQ(progress->total, 3.0);
  }
  run_on(runtime, service->cancel_and_wait());
}

TEST_F(HttpTransportTest, EverythingServerCallIsCancelledAndTheConnectionGoesOn) {
  auto service = serve_and_connect({everything_server().string(), "streamableHttp"});
  ASSERT_TRUE(service);
  // Left alone, this call would run for 30 s.
  expect_long_call_cancels(runtime, events, service->peer(), 10s);
  run_on(runtime, service->cancel_and_wait());
}

}  // namespace
}  // namespace korvane
