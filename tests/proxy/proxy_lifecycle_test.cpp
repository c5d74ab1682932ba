// Starting and stopping the proxy's listener on real sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "http/http_client.hpp"
#include "http/loop_marker.hpp"
#include "mcp_client/http_connect.hpp"
#include "mcp_client/manager.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/proxy_http.hpp"
#include "proxy/proxy_lifecycle.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy_test_support.hpp"
#include "support/eventually.hpp"

namespace korvane::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Each test starts the proxy on a real port and talks to it through the program's own HTTP client,
// while status events collect in a channel. `start`, `fetch` and `stop_proxy` each run on the one
// shared runtime until they are done, so the steps of a test follow one another strictly.
class ProxyHttpLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sender must be in place before a start, or the first status event would be lost.
    auto [sender, receiver] = make_unbounded_channel<ProxyEvent>(runtime.executor());
    set_proxy_event_sender(*proxy, std::move(sender));
    events = std::move(receiver);
  }
  // Also runs after tests that stopped the proxy themselves or never got it started; stopping then
  // is allowed. It has to come before the members go, as the listener works on the runtime and the
  // state.
  void TearDown() override { run_on(runtime, stop_proxy(proxy)); }

  // Port 0 lets the system choose a free port, so tests do not collide with each other or with a
  // running proxy; `bound_port` tells which one it was.
  static ProxyStartSettings settings(std::string auth = "none", std::uint16_t port = 0) {
    ProxyConfig config;
    config.auth = std::move(auth);
    config.port = port;
    return {config, {}};
  }
  // Counts its calls, which is how a test sees whether a start asked for a token at all. The
  // answer is copied into the closure, but `this` is captured, so the source must not outlive the
  // fixture.
  ProxyTokenSource token_source(std::expected<std::string, std::string> answer) {
    return [this, answer] {
      ++token_calls;
      return answer;
    };
  }
  std::expected<void, std::string> start(ProxyStartSettings s, ProxyTokenSource source = {}) {
    // A test that names no source gets one that fails, so a start that asked for a token without
    // needing it would not pass unnoticed.
    if (!source) source = token_source(std::unexpected(std::string("no token expected")));
    return run_on(runtime, start_proxy(proxy, mcp, std::move(s), std::move(source), {}));
  }
  // Empties the channel and drops other kinds of events: a second call returns only what came
  // since the first. It does not wait, so an event that may arrive late needs `eventually` around
  // it.
  std::vector<ProxyStatusEvent> statuses() {
    std::vector<ProxyStatusEvent> out;
    while (auto event = events.try_recv()) {
      if (auto* status = std::get_if<ProxyStatusEvent>(&*event)) out.push_back(*status);
    }
    return out;
  }
  // Asked anew each time, because every start on port 0 may get another port. `url` and
  // `mcp_request` build on it and are therefore of use only after a successful start.
  std::uint16_t bound_port() { return get_proxy_address(*proxy).value_or(ProxyAddress{}).port; }
  std::string url(std::string_view path = "/mcp") { return "http://127.0.0.1:" + std::to_string(bound_port()) + std::string(path); }

  HttpRequest mcp_request(HttpMethod method, std::string body, std::optional<std::string> session = std::nullopt,
                          std::optional<std::string> auth = std::nullopt) {
    HttpRequest request;
    request.method = method;
    request.url = url();
    request.headers.add("content-type", "application/json");
    // A GET opens the event stream, so it asks for that type; a POST asks for plain JSON, which
    // lets tests parse the reply's body as one document.
    request.headers.add("accept", method == HttpMethod::Get ? "text/event-stream" : "application/json");
    if (session) request.headers.add("mcp-session-id", *session);
    if (auth) request.headers.add("authorization", *auth);
    if (!body.empty()) request.body = std::move(body);
    return request;
  }
  static std::string initialize_body() {
    return Json{{"jsonrpc", "2.0"},
                {"id", 1},
                {"method", "initialize"},
                {"params",
                 {{"protocolVersion", "2025-11-25"},
                  {"capabilities", Json::object()},
                  {"clientInfo", {{"name", "lifecycle-client"}, {"version", "1"}}}}}}
        .dump();
  }
  // The proxy's clients are other programs: a client of this process would be refused as a loop
  // unless it leaves out this process's marker, as `outside_client` does.
  static HttpClientOptions outside_client() {
    HttpClientOptions options;
    options.send_loop_marker = false;
    return options;
  }
  HttpReply fetch(HttpRequest request, HttpClientOptions options = outside_client()) {
    // The request, options and executor are passed as parameters rather than captured, so they
    // live in the coroutine's own frame. A failed exchange comes back as a default HttpReply, and
    // the test then fails on its status check.
    auto reply = run_on(runtime, [](HttpRequest r, HttpClientOptions o, asio::any_io_executor ex) -> asio::awaitable<HttpReply> {
      HttpClient client(ex, std::move(o));
      auto answer = co_await client.fetch(std::move(r));
      co_return answer ? std::move(*answer) : HttpReply{};
    }(std::move(request), std::move(options), runtime.executor()));
    return reply;
  }
  // Connects with a separate context and a blocking call, so the answer depends only on whether
  // something listens on the port and not on the proxy's runtime or client.
  bool accepts(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
    return !error;
  }

  // Declared first because the state takes its executor; members are destroyed in reverse order,
  // so the runtime also outlives everything that uses it.
  Runtime runtime;
  std::shared_ptr<ProxyState> proxy = std::make_shared<ProxyState>(runtime.executor());
  std::shared_ptr<McpManager> mcp = std::make_shared<McpManager>();
  ChannelReceiver<ProxyEvent> events;
  int token_calls = 0;
};

TEST_F(ProxyHttpLifecycle, StopWithoutAStartAnnouncesTheDefaultAddress) {
  run_on(runtime, stop_proxy(proxy));
  EXPECT_EQ(statuses(), (std::vector<ProxyStatusEvent>{{"127.0.0.1", 8787, false}}));
  EXPECT_FALSE(run_on(runtime, is_proxy_running(*proxy)));
}

TEST_F(ProxyHttpLifecycle, StartServesTheBoundPortAndStopClosesIt) {
  ASSERT_TRUE(start(settings()));
  const std::uint16_t port = bound_port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(statuses(), (std::vector<ProxyStatusEvent>{{"127.0.0.1", port, true}}));
  EXPECT_TRUE(run_on(runtime, is_proxy_running(*proxy)));
  // With auth "none" the token source is never called.
  EXPECT_EQ(token_calls, 0);

  auto reply = fetch(mcp_request(HttpMethod::Post, initialize_body()));
  ASSERT_EQ(reply.head.status, 200) << reply.body;
  EXPECT_EQ(Json::parse(reply.body)["result"]["serverInfo"]["name"], "MCP Korvane proxy");
  // The new client is announced.
  std::vector<ProxyStatusEvent> seen;
  // The event for the new session may come after the reply, hence the wait. Each call to
  // `statuses` empties the channel, so what it returned has to be kept in `seen` for the
  // comparison below.
  EXPECT_TRUE(eventually([&] {
    seen = statuses();
    return !seen.empty();
  }));
  EXPECT_EQ(seen, (std::vector<ProxyStatusEvent>{{"127.0.0.1", port, true}}));

  // A second start must fail without side effects: the port stays the same and no status is
  // announced.
  auto again = start(settings());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "proxy is already running");
  EXPECT_EQ(bound_port(), port);
  EXPECT_TRUE(statuses().empty());

  run_on(runtime, stop_proxy(proxy));
  // The stop's own comes first; the ended session's may follow, telling the same.
  seen = statuses();
  ASSERT_FALSE(seen.empty());
  for (const auto& status : seen) EXPECT_EQ(status, (ProxyStatusEvent{"127.0.0.1", port, false}));
  EXPECT_FALSE(run_on(runtime, is_proxy_running(*proxy)));
  EXPECT_FALSE(accepts(port));
  // The last address stays known after a stop, although nothing listens there any more.
  EXPECT_EQ(get_proxy_address(*proxy), (ProxyAddress{"127.0.0.1", port}));
}

TEST_F(ProxyHttpLifecycle, CustomHostNameIsResolvedAndAnnouncedAsTyped) {
  auto custom = settings();
  custom.config.host_mode = "custom";
  // The start has to resolve this name to bind, but the event and the stored address must carry
  // the name and not the IP address it led to.
  custom.config.custom_host = "localhost";
  ASSERT_TRUE(start(custom));
  const std::uint16_t port = bound_port();
  EXPECT_EQ(statuses(), (std::vector<ProxyStatusEvent>{{"localhost", port, true}}));
  EXPECT_EQ(get_proxy_address(*proxy), (ProxyAddress{"localhost", port}));
}

TEST_F(ProxyHttpLifecycle, PortInUseLeavesTheProxyStopped) {
  asio::io_context io;
  // Constructing the acceptor opens, binds and listens, which is enough to occupy the port; its
  // context never has to run. It must stay alive until the start has failed.
  tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t taken = holder.local_endpoint().port();
  auto outcome = start(settings("none", taken));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "port " + std::to_string(taken) + " is already in use");
  EXPECT_FALSE(run_on(runtime, is_proxy_running(*proxy)));
  // Unlike after a stop, there is no address to remember: a failed start stores none and announces
  // nothing.
  EXPECT_EQ(get_proxy_address(*proxy), std::nullopt);
  EXPECT_TRUE(statuses().empty());
}

TEST_F(ProxyHttpLifecycle, BearerStartTakesTheTokenFirst) {
  auto refused = start(settings("bearer"), token_source(std::unexpected(std::string("secret store is locked"))));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "secret store is locked");
  EXPECT_FALSE(run_on(runtime, is_proxy_running(*proxy)));

  ASSERT_TRUE(start(settings("bearer"), token_source(std::string("mcp_kv_live"))));
  // The token handed over at the start is the one requests are checked against: none is 401, the
  // right one is 200.
  EXPECT_EQ(fetch(mcp_request(HttpMethod::Post, initialize_body())).head.status, 401);
  EXPECT_EQ(fetch(mcp_request(HttpMethod::Post, initialize_body(), std::nullopt, "Bearer mcp_kv_live")).head.status, 200);

  // The token is obtained even when the start then finds the proxy running.
  EXPECT_FALSE(start(settings("bearer"), token_source(std::string("mcp_kv_live"))));
  // One call for the refused start, one for the successful one and one for the start that found
  // the proxy running.
  EXPECT_EQ(token_calls, 3);
}

TEST_F(ProxyHttpLifecycle, StopCutsOpenStreamsAndTheNextStartForgetsSessions) {
  ASSERT_TRUE(start(settings()));
  auto opened = fetch(mcp_request(HttpMethod::Post, initialize_body()));
  const std::string session(opened.head.headers.get("mcp-session-id").value_or(""));
  ASSERT_FALSE(session.empty());

  // An open event stream ends once the proxy stops.
  auto ended = run_on(runtime, [](std::shared_ptr<ProxyState> proxy, HttpRequest r, asio::any_io_executor ex) -> asio::awaitable<bool> {
    HttpClient client(ex, outside_client());
    auto response = co_await client.send(std::move(r));
    // Unless the stream really opened, its end would prove nothing, so this counts as a failure.
    if (!response || response->status() != 200) co_return false;
    // The stop is awaited while the response is still held open, from the same coroutine that then
    // reads on.
    co_await stop_proxy(proxy);
    for (;;) {
      auto chunk = co_await response->next_chunk();
      // Either a read error or a regular end counts as ended; chunks already under way are read
      // and dropped first. A stream left open would keep this loop waiting and the test from
      // finishing.
      if (!chunk || !*chunk) co_return true;
    }
  }(proxy, mcp_request(HttpMethod::Get, "", session), runtime.executor()));
  EXPECT_TRUE(ended);

  ASSERT_TRUE(start(settings()));
  const Json ping = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}};
  // The request is built after the restart and so goes to the new port. The old session id is
  // unknown there, which gives 404.
  EXPECT_EQ(fetch(mcp_request(HttpMethod::Post, ping.dump(), session)).head.status, 404);
}

// A server configured with the proxy's own address: every request this process's client sends
// there is refused on its head as a loop, on every endpoint and over both protocols, before the
// token or the path is looked at and without a flow; a client of another program is served.
TEST_F(ProxyHttpLifecycle, ARequestOfThisProcessThatComesBackIsRefusedAsALoop) {
  ASSERT_TRUE(start(settings("bearer"), token_source(std::string("mcp_kv_live"))));
  struct Case {
    std::string path;
    std::optional<std::string> auth;
    HttpVersionPolicy version;
  };
  // Without the loop check these would end differently: the first two would be served,
  // "/mcp/nothing" would be 404 and the one without a token 401. All must give 508 instead, which
  // shows that the check comes first.
  const std::vector<Case> cases = {{"/mcp", "Bearer mcp_kv_live", HttpVersionPolicy::Default},
                                   {"/mcp", "Bearer mcp_kv_live", HttpVersionPolicy::Http2PriorKnowledge},
                                   {"/mcp/nothing", "Bearer mcp_kv_live", HttpVersionPolicy::Default},
                                   {"/mcp", std::nullopt, HttpVersionPolicy::Default}};
  for (const auto& [path, auth, version] : cases) {
    auto request = mcp_request(HttpMethod::Post, initialize_body(), std::nullopt, auth);
    request.url = url(path);
    request.options.version = version;
    // Default options, unlike `outside_client`, send this process's marker.
    const auto reply = fetch(std::move(request), HttpClientOptions{});
    EXPECT_EQ(reply.head.status, 508) << path;
    EXPECT_EQ(reply.body, kLoopDetectedBody) << path;
  }

  // The connect of such a server fails at once with a text that names the cause.
  auto connected = run_on(runtime, connect_http(mcp, "itself", url(), "mcp_kv_live", {}, {}));
  ASSERT_FALSE(connected);
  const std::string text = connected.error().to_string();
  // The text must hold both the status and the explanation, so that the user can tell this apart
  // from a failure of a foreign server.
  EXPECT_NE(text.find("HTTP status 508"), std::string::npos) << text;
  EXPECT_NE(text.find("this program's own proxy"), std::string::npos) << text;
  EXPECT_TRUE(list_flows(*proxy).empty()) << "a refused loop records no flow";

  // Without the marker, or with another process's, the request is the proxy's to serve.
  EXPECT_EQ(fetch(mcp_request(HttpMethod::Post, initialize_body(), std::nullopt, "Bearer mcp_kv_live")).head.status, 200);
  auto other_process = mcp_request(HttpMethod::Post, initialize_body(), std::nullopt, "Bearer mcp_kv_live");
  // The header's presence alone is not enough for a refusal; its value has to be the marker of
  // this process.
  other_process.headers.add(std::string(kLoopMarkerHeader), std::string(32, '0'));
  EXPECT_EQ(fetch(std::move(other_process)).head.status, 200);
}

}  // namespace
}  // namespace korvane::testing
