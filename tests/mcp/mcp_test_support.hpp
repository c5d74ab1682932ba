#pragma once
// Shared pieces of the MCP tests: a runtime, running coroutines to completion, in-memory
// transports, recording client hooks, and the paths of the Node peers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

#include "mcp_client/client_hooks.hpp"
#include "mcp_client/command_resolve.hpp"
#include "mcp_client/events.hpp"
#include "jsonrpc/peer.hpp"
#include "jsonrpc/transport.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timeout.hpp"
#include "support/process_watch.hpp"
#include "support/run_on.hpp"

namespace korvane::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using korvane::testing::call_on;
using korvane::testing::run_on;

inline std::filesystem::path source_dir() {
  const char* dir = std::getenv("KORVANE_SOURCE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(KORVANE_TEST_SOURCE_DIR);
}
inline std::filesystem::path peer_script(const std::string& name) { return source_dir() / "tests/mcp/peers" / name; }
inline std::filesystem::path everything_server() {
  return source_dir() / "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}
inline std::string node_program() { return resolve_command("node", std::nullopt); }

using korvane::testing::process_gone;

// One end of an in-memory connection; the other end is another MemoryTransport.
class MemoryTransport : public McpTransport {
 public:
  MemoryTransport(ChannelSender<Json> out, ChannelReceiver<Json> in) : out_(std::move(out)), in_(std::move(in)) {}

  asio::awaitable<std::expected<void, std::string>> send(Json message) override {
    if (closed_ || !out_.send(std::move(message))) co_return std::unexpected(std::string("Broken pipe (os error 32)"));
    co_return std::expected<void, std::string>{};
  }
  asio::awaitable<std::expected<ReceivedMessage, std::string>> receive() override {
    if (closed_) co_return std::unexpected(std::string("connection closed"));
    auto message = co_await in_.recv();
    if (!message) co_return std::unexpected(std::string("the other side closed"));
    co_return std::move(*message);
  }
  asio::awaitable<void> close() override {
    closed_ = true;
    out_ = {};
    in_ = ChannelReceiver<Json>{};
    co_return;
  }

 private:
  ChannelSender<Json> out_;
  ChannelReceiver<Json> in_;
  bool closed_ = false;
};

inline std::pair<std::shared_ptr<MemoryTransport>, std::shared_ptr<MemoryTransport>> memory_pair(
    const asio::any_io_executor& executor) {
  auto [a_tx, b_rx] = make_unbounded_channel<Json>(executor);
  auto [b_tx, a_rx] = make_unbounded_channel<Json>(executor);
  return {std::make_shared<MemoryTransport>(std::move(a_tx), std::move(a_rx)),
          std::make_shared<MemoryTransport>(std::move(b_tx), std::move(b_rx))};
}

// Client hooks that keep every notification and leave every server request to the fallbacks.
class RecordingHooks : public McpClientHooks {
 public:
  void list_changed(ListChangedKind kind) override {
    std::lock_guard lock(mutex);
    list_changes.push_back(kind);
  }
  void progress(Json params) override {
    std::lock_guard lock(mutex);
    progresses.push_back(std::move(params));
  }
  void logging_message(Json params) override {
    std::lock_guard lock(mutex);
    log_messages.push_back(std::move(params));
  }
  void resource_updated(Json params) override {
    std::lock_guard lock(mutex);
    resource_updates.push_back(std::move(params));
  }
  asio::awaitable<ForwardedAnswer> forward_server_request(const std::string&, const PeerHandle&,
                                                          const JsonRpcRequest&) override {
    co_return NobodyToAsk{};
  }

  std::mutex mutex;
  std::vector<ListChangedKind> list_changes;
  std::vector<Json> progresses;
  std::vector<Json> log_messages;
  std::vector<Json> resource_updates;
};

// "0 1 2 3 ..." up to at least `bytes` bytes: a large text in which a piece out of place or
// missing shows. The test peers' large answers (the Node ones too) are made the same way.
inline std::string numbered_text(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 8);
  for (std::size_t i = 0; text.size() < bytes; ++i) (text += std::to_string(i)) += ' ';
  return text;
}

// The params of a tools/call, with a progress token when one is given.
inline Json tool_call(const std::string& name, Json arguments, std::optional<std::string> progress_token = std::nullopt) {
  Json params = {{"name", name}, {"arguments", std::move(arguments)}};
  if (progress_token) params["_meta"] = {{"progressToken", *progress_token}};
  return params;
}

// The next progress event of the manager's event channel, waiting at most `limit`; other events
// are skipped.
inline std::optional<McpProgressEvent> next_progress_event(Runtime& runtime, ChannelReceiver<McpEvent>& events,
                                                           std::chrono::milliseconds limit = 5000ms) {
  return run_on(runtime, [](ChannelReceiver<McpEvent>& rx, std::chrono::milliseconds l)
                             -> asio::awaitable<std::optional<McpProgressEvent>> {
    for (;;) {
      auto event = co_await with_timeout(rx.recv(), l);
      if (!event || !*event) co_return std::nullopt;
      if (auto* progress = std::get_if<McpProgressEvent>(&**event)) co_return *progress;
    }
  }(events, limit));
}

}  // namespace korvane::test
