#pragma once
// Pieces of the streamable HTTP tests: Node servers on loopback ports, plain requests to their
// test endpoints, and a fixture with a runtime, a manager and its event channel.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "http/http_client.hpp"
#include "mcp_client/http_connect.hpp"
#include "mcp_test_support.hpp"
#include "runtime/timeout.hpp"
#include "support/eventually.hpp"
#include "support/node_process.hpp"

namespace korvane::test {

using korvane::testing::free_port;
using korvane::testing::port_accepts;

// A Node server started with PORT (and `env`) set, killed when the test ends.
class NodeHttpServer {
 public:
  NodeHttpServer(std::vector<std::string> args, int port, std::map<std::string, std::string> env = {})
      : process_(std::move(args), options(port, std::move(env))) {}

  std::string url(std::string_view path = "/mcp") const {
    return "http://127.0.0.1:" + std::to_string(process_.port()) + std::string(path);
  }
  bool running() const { return process_.accepting(); }

 private:
  static korvane::testing::NodeProcessOptions options(int port, std::map<std::string, std::string> env) {
    env["PORT"] = std::to_string(port);
    env["KORVANE_SOURCE_DIR"] = source_dir().string();
    return {.ready = korvane::testing::NodeProcessOptions::Ready::PortAccepts,
            .port = port,
            .env = std::move(env),
            .ready_limit = 10s};
  }

  korvane::testing::NodeProcess process_;
};

// The SDK peer of these tests (tests/mcp/peers/http_sdk_server.mjs) in "sse" or "json" mode.
inline std::vector<std::string> sdk_server_args(std::string mode) {
  return {peer_script("http_sdk_server.mjs").string(), std::move(mode)};
}

// The body of a plain request, or the failure's text.
inline asio::awaitable<std::string> fetch_text(std::string url, HttpMethod method = HttpMethod::Get) {
  HttpClient client(co_await asio::this_coro::executor);
  auto reply = co_await client.fetch({method, std::move(url), {}, std::nullopt, {}});
  co_return reply ? reply->body : reply.error().message;
}


class HttpTransportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [sender, receiver] = make_unbounded_channel<McpEvent>(runtime.executor());
    manager->set_event_sender(std::move(sender));
    events = std::move(receiver);
  }

  std::expected<std::shared_ptr<McpClientService>, McpError> connect(
      std::string url, std::optional<std::string> bearer = std::nullopt,
      std::map<std::string, std::string> headers = {}, HttpConnectOptions options = {}) {
    return run_on(runtime, connect_http_service(manager, "srv", std::move(url), std::move(bearer),
                                                std::move(headers), std::move(options)));
  }

  // The next progress event, waiting at most `limit`.
  std::optional<McpProgressEvent> next_progress(std::chrono::milliseconds limit = 5000ms) {
    return next_progress_event(runtime, events, limit);
  }

  // Starts `server` (replacing an earlier one); false, with a failure, when it does not listen.
  bool start_server(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    server.emplace(std::move(args), free_port(), std::move(env));
    if (server->running()) return true;
    ADD_FAILURE() << "the server did not start";
    return false;
  }

  // Starts `server` and connects to it; null, with a failure, when either fails.
  std::shared_ptr<McpClientService> serve_and_connect(std::vector<std::string> args,
                                                      std::map<std::string, std::string> env = {},
                                                      std::optional<std::string> bearer = std::nullopt,
                                                      std::map<std::string, std::string> headers = {}) {
    if (!start_server(std::move(args), std::move(env))) return nullptr;
    auto service = connect(server->url(), std::move(bearer), std::move(headers));
    if (service) return *service;
    ADD_FAILURE() << service.error().to_string();
    return nullptr;
  }

  // The requests the SDK peer has seen so far.
  Json server_log() { return Json::parse(run_on(runtime, fetch_text(server->url("/log")))); }

  // Waits (boundedly) until the server's log holds a request of `method`: the standalone GET
  // stream opens in the background, so a test that looks for it waits for it first.
  bool server_saw(std::string_view method) {
    return korvane::testing::eventually([&] {
      for (const auto& entry : server_log()) {
        if (entry["method"] == method) return true;
      }
      return false;
    });
  }

  Runtime runtime;
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
  ChannelReceiver<McpEvent> events;
  std::optional<NodeHttpServer> server;
};

}  // namespace korvane::test
