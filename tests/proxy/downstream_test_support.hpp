#pragma once
// Proxy clients for the downstream tests: each is a real JSON-RPC session over an in-memory
// connection, the proxy's end registered with the proxy state, the client's end recording what
// reaches it and answering the requests it gets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mcp/mcp_test_support.hpp"
#include "jsonrpc/peer.hpp"
#include "proxy/downstream_registry.hpp"
#include "proxy/proxy_state.hpp"
#include "support/eventually.hpp"

namespace korvane::testing {

using namespace std::chrono_literals;

struct ReceivedNotification {
  std::string method;
  Json params;
  bool operator==(const ReceivedNotification&) const = default;
};

using ClientAnswer = std::function<std::expected<Json, JsonRpcError>(const JsonRpcRequest&)>;

inline std::expected<Json, JsonRpcError> sampling_answer(const JsonRpcRequest&) {
  return Json{{"role", "assistant"}, {"content", {{"type", "text"}, {"text", "hi"}}}, {"model", "m"}};
}

// The proxy client's own side of its session.
class RecordingClient : public PeerHandler {
 public:
  explicit RecordingClient(ClientAnswer answer) : answer_(std::move(answer)) {}

  boost::asio::awaitable<std::expected<Json, JsonRpcError>> handle_request(const PeerHandle&,
                                                                          JsonRpcRequest request) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    co_return answer_(request);
  }
  boost::asio::awaitable<void> handle_notification(const PeerHandle&, JsonRpcNotification notification) override {
    std::lock_guard lock(mutex_);
    notifications_.push_back({notification.method, notification.params});
    co_return;
  }

  std::vector<ReceivedNotification> notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }
  std::vector<JsonRpcRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  ClientAnswer answer_;
  mutable std::mutex mutex_;
  std::vector<ReceivedNotification> notifications_;
  std::vector<JsonRpcRequest> requests_;
};

// A connection whose every write fails as a broken pipe while it stays open for reading.
class BrokenPipeTransport : public McpTransport {
 public:
  explicit BrokenPipeTransport(const boost::asio::any_io_executor& executor) {
    auto [sender, receiver] = make_unbounded_channel<Json>(executor);
    held_open_ = std::move(sender);
    in_ = std::move(receiver);
  }
  boost::asio::awaitable<std::expected<void, std::string>> send(Json) override {
    ++sends;
    co_return std::unexpected(std::string("Broken pipe (os error 32)"));
  }
  boost::asio::awaitable<std::expected<ReceivedMessage, std::string>> receive() override {
    auto message = co_await in_.recv();
    if (!message) co_return std::unexpected(std::string("connection closed"));
    co_return std::move(*message);
  }
  boost::asio::awaitable<void> close() override {
    held_open_ = {};
    co_return;
  }
  std::atomic<int> sends{0};

 private:
  ChannelSender<Json> held_open_;
  ChannelReceiver<Json> in_;
};

// One registered proxy client: both ends of its session stay alive as long as this does.
struct Session {
  std::shared_ptr<PeerService> proxy_side;
  std::shared_ptr<PeerService> client_side;  // none for a broken pipe
  std::shared_ptr<RecordingClient> client;
  std::shared_ptr<BrokenPipeTransport> broken;

  // Ends the session the way a stopped endpoint service does.
  void end(Runtime& runtime) {
    proxy_side->cancel();
    test::run_on(runtime, proxy_side->wait_closed());
  }
};

inline Session open_session(Runtime& runtime, ClientAnswer answer = sampling_answer) {
  auto [proxy_end, client_end] = test::memory_pair(runtime.executor());
  Session session;
  session.client = std::make_shared<RecordingClient>(std::move(answer));
  session.proxy_side = std::make_shared<PeerService>(runtime.executor(), proxy_end, nullptr);
  session.client_side = std::make_shared<PeerService>(runtime.executor(), client_end, session.client);
  return session;
}

inline Session open_broken_session(Runtime& runtime) {
  Session session;
  session.broken = std::make_shared<BrokenPipeTransport>(runtime.executor());
  session.proxy_side = std::make_shared<PeerService>(runtime.executor(), session.broken, nullptr);
  return session;
}

inline Session register_session(ProxyState& state, Runtime& runtime, const std::string& name, Json capabilities,
                                ClientAnswer answer = sampling_answer) {
  Session session = open_session(runtime, std::move(answer));
  call_on(runtime,
          [&] { register_downstream_client(state, session.proxy_side->peer(), name, std::move(capabilities)); });
  return session;
}

}  // namespace korvane::testing
