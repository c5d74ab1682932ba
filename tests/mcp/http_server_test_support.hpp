#pragma once
// Pieces of the streamable HTTP server tests: a request handler with a few tools that exercise
// every direction of a session, request builders, the service behind a loopback listener and a
// server that logs until its client's stream is let go.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http_server/http_server_listener.hpp"
#include "http_server/http_server_message.hpp"
#include "mcp/mcp_test_support.hpp"
#include "jsonrpc/peer.hpp"
#include "mcp_server/streamable_http_server.hpp"
#include "runtime/timeout.hpp"

namespace korvane::test {

// Tools: "echo" {message}, "progress" (two progress notifications for the call's token), "ask"
// {question} (asks the client to sample), "notify" (a logging message to the client), "slow"
// (answers after 300 ms), "large" {bytes, after_ms} (answers numbered_text(bytes), after
// after_ms when given).
class ToolServerHandler : public PeerHandler {
 public:
  boost::asio::awaitable<std::expected<Json, JsonRpcError>> handle_request(const PeerHandle& peer,
                                                                          JsonRpcRequest request) override {
    if (request.method == "initialize") {
      co_return Json{{"protocolVersion", request.params.value("protocolVersion", "2025-11-25")},
                     {"capabilities", {{"tools", Json::object()}, {"logging", Json::object()}}},
                     {"serverInfo", {{"name", "test-server"}, {"version", "0.1.0"}}}};
    }
    if (request.method == "ping") co_return Json::object();
    if (request.method != "tools/call") co_return std::unexpected(JsonRpcError{kJsonRpcMethodNotFound, request.method, std::nullopt});
    const std::string name = request.params.value("name", "");
    const Json arguments = request.params.value("arguments", Json::object());
    std::string text;
    if (name == "echo") {
      text = "Echo: " + arguments.value("message", "");
    } else if (name == "progress") {
      const Json token = request.params["_meta"]["progressToken"];
      for (int step = 1; step <= 2; ++step) {
        Json params = {{"progressToken", token}, {"progress", step}, {"total", 2}};
        co_await peer.notify("notifications/progress", std::move(params));
      }
      text = "stepped";
    } else if (name == "ask") {
      Json params = {{"messages", Json::array({{{"role", "user"},
                                                {"content", {{"type", "text"}, {"text", arguments.value("question", "")}}}}})},
                     {"maxTokens", 10}};
      auto answer = co_await peer.request("sampling/createMessage", std::move(params));
      text = answer ? (*answer)["content"].value("text", "") : "failed: " + answer.error().message();
    } else if (name == "slow") {
      co_await sleep_for(std::chrono::milliseconds(300));
      text = "slowly";
    } else if (name == "large") {
      if (const int after = arguments.value("after_ms", 0); after > 0) {
        co_await sleep_for(std::chrono::milliseconds(after));
      }
      text = numbered_text(arguments.value("bytes", std::size_t(0)));
    } else if (name == "notify") {
      Json params = {{"level", "info"}, {"data", "hello from the server"}};
      co_await peer.notify("notifications/message", std::move(params));
      text = "notified";
    } else {
      co_return std::unexpected(JsonRpcError{kJsonRpcInvalidParams, "unknown tool " + name, std::nullopt});
    }
    co_return Json{{"content", Json::array({{{"type", "text"}, {"text", text}}})}};
  }

  boost::asio::awaitable<void> handle_notification(const PeerHandle&, JsonRpcNotification notification) override {
    std::lock_guard lock(mutex_);
    notifications_.push_back(notification.method);
    co_return;
  }

  std::vector<std::string> notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> notifications_;
};

// The same tools; keeps the newest session's peer, so that a test can speak as the server.
class RememberingHandler : public ToolServerHandler {
 public:
  boost::asio::awaitable<std::expected<Json, JsonRpcError>> handle_request(const PeerHandle& peer,
                                                                          JsonRpcRequest request) override {
    if (request.method == "initialize") {
      std::lock_guard lock(newest_mutex_);
      newest_ = peer;
    }
    co_return co_await ToolServerHandler::handle_request(peer, std::move(request));
  }
  // Handed over rather than copied: the session's peer holds this handler, so a handle kept
  // here would keep both alive for ever.
  PeerHandle take_newest() {
    std::lock_guard lock(newest_mutex_);
    return std::exchange(newest_, PeerHandle{});
  }

 private:
  mutable std::mutex newest_mutex_;
  PeerHandle newest_;
};

// The server's logging messages of about 1 KB each (kLoggedEventBytes as events), sent in batches
// of kLogBatch while the session reaches its client at once (until it lets the stream go), at
// most `most` of them; how many were sent.
inline constexpr int kLogBatch = 16;
inline constexpr std::size_t kLoggedEventBytes = 1100;
inline int log_while_reachable(Runtime& runtime, const PeerHandle& server, int most) {
  return run_on(runtime, [](PeerHandle server, int most) -> boost::asio::awaitable<int> {
    const Json params = {{"level", "info"}, {"data", std::string(1000, 'x')}};
    int sent = 0;
    while (server.is_reachable() && sent < most) {
      for (int i = 1; i < kLogBatch; ++i) server.post_notification("notifications/message", params);
      // The batch is through once its last message is.
      if (!co_await server.notify("notifications/message", params)) break;
      sent += kLogBatch;
    }
    co_return sent;
  }(server, most));
}

// Serves every request with `serve` behind a real listener on 127.0.0.1 until `shutdown`; the
// port it listens on.
inline int serve_on_loopback(Runtime& runtime, HttpRequestHook serve, const CancellationToken& shutdown) {
  using boost::asio::ip::tcp;
  tcp::acceptor listener(runtime.executor(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const int port = listener.local_endpoint().port();
  boost::asio::co_spawn(
      runtime.executor(),
      run_http_accept_loop(
          std::move(listener), [serve](const tcp::endpoint&) { return HttpRequestHandlers{{}, serve}; }, shutdown),
      boost::asio::detached);
  return port;
}

// The same for the service, as the proxy runs it.
inline int serve_on_loopback(Runtime& runtime, const StreamableHttpService& service, const CancellationToken& shutdown) {
  return serve_on_loopback(
      runtime, [service](HttpServerRequest request) { return service.handle(std::move(request)); }, shutdown);
}

inline HttpServerRequest mcp_post(const Json& message, std::optional<std::string> session = std::nullopt,
                                  std::string accept = "application/json") {
  HttpServerRequest request;
  request.method = "POST";
  request.target = "/mcp";
  request.headers.add("host", "127.0.0.1:8787");
  request.headers.add("content-type", "application/json");
  request.headers.add("accept", std::move(accept));
  if (session) request.headers.add(std::string(kMcpSessionIdHeader), *session);
  request.body = message.dump();
  return request;
}

inline HttpServerRequest mcp_bodyless(std::string method, std::optional<std::string> session,
                                      std::string accept = "text/event-stream") {
  HttpServerRequest request;
  request.method = std::move(method);
  request.target = "/mcp";
  request.headers.add("host", "localhost");
  request.headers.add("accept", std::move(accept));
  if (session) request.headers.add(std::string(kMcpSessionIdHeader), *session);
  return request;
}

inline Json initialize_request(int id = 0) {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"method", "initialize"},
          {"params",
           {{"protocolVersion", "2025-11-25"},
            {"capabilities", {{"sampling", Json::object()}}},
            {"clientInfo", {{"name", "unit-client"}, {"version", "1"}}}}}};
}

}  // namespace korvane::test
