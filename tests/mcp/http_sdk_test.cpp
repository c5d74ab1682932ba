// Streamable HTTP against servers built on the MCP SDK: registration, JSON replies, resumed event
// streams and ended sessions.
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include "http_test_support.hpp"
#include "runtime/one_shot.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

class McpHttpConnectTest : public HttpTransportFixture {
 protected:
  std::vector<std::string> ids() { return run_on(runtime, manager->connected_server_ids()); }
};

// The methods of the requests in `log`, each as "POST initialize", "GET", "DELETE", ...
std::vector<std::string> requests_seen(const Json& log) {
  std::vector<std::string> seen;
  for (const auto& entry : log) {
    std::string text = entry["method"];
    if (entry["rpc"].is_string()) text += " " + entry["rpc"].get<std::string>();
    seen.push_back(std::move(text));
  }
  return seen;
}

TEST_F(McpHttpConnectTest, ConnectRegistersUnderTheHttpLabel) {
  ASSERT_TRUE(start_server(sdk_server_args("json")));
  auto outcome = run_on(runtime, connect_http(manager, "srv", server->url(), std::nullopt, {}));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(run_on(runtime, manager->connection_transport_label("srv")), "http");
  EXPECT_EQ(ids(), (std::vector<std::string>{"srv"}));
  auto peer = run_on(runtime, manager->get_peer("srv"));
  ASSERT_TRUE(peer);
  auto echo = run_on(runtime, peer->request("tools/call", tool_call("echo", {{"message", "registered"}})));
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_EQ((*echo)["content"][0]["text"], "Echo: registered");
  // The standalone GET travels on a connection of its own; once it has arrived, the DELETE is last.
  ASSERT_TRUE(server_saw("GET"));

  ASSERT_TRUE(run_on(runtime, manager->close_connection("srv")));
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(requests_seen(server_log()).back(), "DELETE");
}

TEST_F(McpHttpConnectTest, ConnectFailureRegistersNothing) {
  auto outcome = run_on(runtime, connect_http(manager, "srv", "http://127.0.0.1:" + std::to_string(free_port()) + "/mcp",
                                              std::nullopt, {}));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, McpError::Kind::Transport);
  EXPECT_TRUE(ids().empty());
}

// A connect whose server is disconnected, edited or deleted during the handshake must not come
// back live; its session is ended.
TEST_F(McpHttpConnectTest, StaleConnectIsRefusedAndItsSessionEnded) {
  struct Case {
    const char* name;
    bool by_close;
  };
  for (const Case& c : {Case{"closed", true}, Case{"bumped", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(start_server(sdk_server_args("json"), {{"INIT_DELAY_MS", "300"}}));
    auto outcome = run_on(runtime, [](std::shared_ptr<McpManager> m, std::string url, std::string log_url,
                                      bool by_close) -> asio::awaitable<std::expected<void, McpError>> {
      auto executor = co_await asio::this_coro::executor;
      OneShot<std::expected<void, McpError>> done(executor);
      asio::co_spawn(
          executor,
          [](auto m, std::string url, auto done) -> asio::awaitable<void> {
            done.set(co_await connect_http(m, "srv", std::move(url), std::nullopt, {}));
          }(m, std::move(url), done),
          asio::detached);
      // Wait until the server holds the initialize request, then move the server on.
      while ((co_await fetch_text(log_url)).find("initialize") == std::string::npos) co_await sleep_for(5ms);
      if (by_close) {
        (void)co_await m->close_connection("srv");
      } else {
        co_await m->bump_connection_generation("srv");
      }
      co_return *co_await done.wait();
    }(manager, server->url(), server->url("/log"), c.by_close));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), abandoned_connect_error("srv").to_string());
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(requests_seen(server_log()).back(), "DELETE");
  }
}

using HttpTransportSdkTest = HttpTransportFixture;

TEST_F(HttpTransportSdkTest, JsonRepliesServeListsAndCalls) {
  auto service = serve_and_connect(sdk_server_args("json"));
  ASSERT_TRUE(service);
  auto peer = service->peer();
  auto tools = run_on(runtime, peer.request("tools/list", Json::object()));
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_EQ((*tools)["tools"].size(), 3u);
  auto echo = run_on(runtime, peer.request("tools/call", tool_call("echo", {{"message", "plain json"}})));
  ASSERT_TRUE(echo) << echo.error().message();
  EXPECT_EQ((*echo)["content"][0]["text"], "Echo: plain json");
  auto steps = run_on(runtime, peer.request("tools/call", tool_call("steps", {{"steps", 2}, {"delayMs", 10}}, "t")));
  ASSERT_TRUE(steps) << steps.error().message();
  EXPECT_EQ((*steps)["content"][0]["text"], "completed 2 steps");
  auto unknown = run_on(runtime, peer.request("tools/call", tool_call("no-such-tool", Json::object())));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find("unknown tool no-such-tool"), std::string::npos) << unknown.error().message();
  run_on(runtime, service->cancel_and_wait());
}

// The server ends the event stream of a running call after its first progress event, cleanly
// or by breaking the connection; the call's remaining events come on a resumed stream.
TEST_F(HttpTransportSdkTest, CutEventStreamIsResumedAndTheCallCompletes) {
  auto service = serve_and_connect(sdk_server_args("sse"), {{"RETRY_MS", "30"}});
  ASSERT_TRUE(service);
  auto peer = service->peer();
  for (const char* cut : {"close", "destroy"}) {
    SCOPED_TRACE(cut);
    const std::string token = std::string("run-") + cut;
    auto call = run_on(runtime, peer.request("tools/call", tool_call("steps", {{"steps", 3}, {"delayMs", 60}, {"cut", cut}},
                                                                     token)));
    ASSERT_TRUE(call) << call.error().message();
    EXPECT_EQ((*call)["content"][0]["text"], "completed 3 steps");
    for (int step = 1; step <= 3; ++step) {
      auto progress = next_progress();
      ASSERT_TRUE(progress) << "step " << step;
      EXPECT_EQ(progress->token, token);
      EXPECT_EQ(progress->progress, step);
    }
  }
  // Each cut stream was taken up again by a GET naming the last event it delivered.
  int resumes = 0;
  for (const auto& entry : server_log()) {
    if (entry["method"] == "GET" && entry["lastEventId"].is_string()) ++resumes;
  }
  EXPECT_EQ(resumes, 2);
  EXPECT_FALSE(call_on(runtime, [&] { return peer.is_closed(); }));
  run_on(runtime, service->cancel_and_wait());
}

// A cancelled call is never answered: its event stream is let go at once rather than kept open.
TEST_F(HttpTransportSdkTest, CancelledCallLetsItsEventStreamGo) {
  auto service = serve_and_connect(sdk_server_args("sse"));
  ASSERT_TRUE(service);
  auto peer = service->peer();
  auto pending = call_on(runtime, [&] {
    return peer.start_request("tools/call", tool_call("steps", {{"steps", 600}, {"delayMs", 50}}, "run-c"));
  });
  ASSERT_TRUE(next_progress());
  ASSERT_TRUE(run_on(runtime, peer.cancel_request(pending.id(), "cancelled by user")));
  auto outcome = run_on(runtime, pending.response());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "task cancelled for reason cancelled by user");
  auto call_closed = [&] {
    for (const auto& entry : server_log()) {
      if (entry["rpc"] == "tools/call") return entry["closed"].get<bool>();
    }
    return false;
  };
  // The tool itself would go on for 30 s.
  EXPECT_TRUE(testing::eventually(call_closed)) << "the stream of the cancelled call is still open";
  EXPECT_TRUE(run_on(runtime, peer.request("ping", Json::object())));
  run_on(runtime, service->cancel_and_wait());
}

// The SDK negotiates the older version an older client asks for; every request after the
// initialize answer names that version, whether the answer came as JSON or on an event stream.
TEST_F(HttpTransportSdkTest, LaterRequestsCarryTheNegotiatedVersion) {
  for (const char* mode : {"json", "sse"}) {
    SCOPED_TRACE(mode);
    auto service = serve_and_connect(sdk_server_args(mode), {{"ASK_VERSION", "2025-06-18"}});
    ASSERT_TRUE(service);
    EXPECT_EQ(service->peer_info()["protocolVersion"], "2025-06-18");
    auto call = run_on(runtime, service->peer().request("tools/call", tool_call("seen-headers", Json::object())));
    ASSERT_TRUE(call) << call.error().message();
    auto seen = Json::parse((*call)["content"][0]["text"].get<std::string>());
    EXPECT_EQ(seen.value("mcp-protocol-version", ""), "2025-06-18");
    ASSERT_TRUE(server_saw("GET"));
    run_on(runtime, service->cancel_and_wait());

    std::vector<std::string> versions;
    for (const auto& entry : server_log()) {
      std::string text = entry["method"];
      if (entry["rpc"].is_string()) text += " " + entry["rpc"].get<std::string>();
      versions.push_back(text + " " + (entry["version"].is_string() ? entry["version"].get<std::string>() : "-"));
    }
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(versions.front(), "POST initialize -");
    for (std::size_t i = 1; i < versions.size(); ++i) EXPECT_TRUE(versions[i].ends_with(" 2025-06-18")) << versions[i];
    EXPECT_NE(std::find(versions.begin(), versions.end(), "GET 2025-06-18"), versions.end());
    EXPECT_NE(std::find(versions.begin(), versions.end(), "DELETE 2025-06-18"), versions.end());
  }
}

TEST_F(HttpTransportSdkTest, SessionUnknownToTheServerEndsTheConnection) {
  for (const char* mode : {"json", "sse"}) {
    SCOPED_TRACE(mode);
    auto service = serve_and_connect(sdk_server_args(mode));
    ASSERT_TRUE(service);
    auto peer = service->peer();
    ASSERT_TRUE(run_on(runtime, peer.request("ping", Json::object())));
    run_on(runtime, fetch_text(server->url("/forget"), HttpMethod::Post));

    auto call = run_on(runtime, peer.request("tools/call", tool_call("echo", {{"message", "too late"}})));
    ASSERT_FALSE(call);
    run_on(runtime, service->wait_closed());
    const auto reason = call_on(runtime, [&] { return service->close_reason(); }).value_or("");
    EXPECT_NE(reason.find("the server ended session "), std::string::npos) << reason;
    EXPECT_NE(reason.find("404"), std::string::npos) << reason;
    // The call that met the end says so itself.
    EXPECT_EQ(call.error().message(), "Transport closed: " + reason);
    EXPECT_TRUE(call_on(runtime, [&] { return peer.is_closed(); }));
  }
}

TEST_F(HttpTransportSdkTest, AServerThatIsGoneFailsTheCallWithTheReason) {
  for (const char* mode : {"json", "sse"}) {
    SCOPED_TRACE(mode);
    auto service = serve_and_connect(sdk_server_args(mode));
    ASSERT_TRUE(service);
    auto peer = service->peer();
    ASSERT_TRUE(run_on(runtime, peer.request("ping", Json::object())));
    server.reset();  // the process is killed: nothing listens on its port any more

    auto call = run_on(runtime, peer.request("tools/call", tool_call("echo", {{"message", "nobody there"}})));
    ASSERT_FALSE(call);
    EXPECT_TRUE(call.error().is_dead_connection());
    run_on(runtime, service->wait_closed());
    const auto reason = call_on(runtime, [&] { return service->close_reason(); }).value_or("");
    EXPECT_NE(reason.find("Connection refused"), std::string::npos) << reason;
    EXPECT_EQ(call.error().message(), "Transport closed: " + reason);
  }
}

}  // namespace
}  // namespace korvane
