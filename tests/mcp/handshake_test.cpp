/*
 * Runs the client's side of the MCP handshake against a small Node script whose mode argument
 * picks how it behaves. Each test starts the script as a child process and gets back either a
 * running service or an error text. The tests then look at what the script recorded, what reached
 * the manager's hooks, or whether the process is gone. The last test needs no peer and only
 * inspects the initialize parameters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "raw_peer.hpp"
#include "records/product.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

// Members are destroyed in reverse order, so the folder a peer writes into goes last, after the
// manager reference and the runtime.
class HandshakeTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  Runtime runtime;
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
};

// A file that is missing gives an empty list, which the caller's size check then reports.
std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(HandshakeTest, SendsTheExactInitializeRequestAndAcceptsAnotherVersion) {
  const auto file = folder / "init";
  auto started = start_node_peer(runtime, {peer_script("raw_server.mjs").string(), "record", file.string()},
                                 handler_for(manager));
  ASSERT_TRUE(started.service) << started.service.error();
  auto service = *started.service;
  // The request asked for 2025-11-25; an answer with an older version is accepted and kept as the
  // peer sent it.
  EXPECT_EQ(service->peer_info()["protocolVersion"], "2024-11-05");
  auto ping = run_on(runtime, service->peer().request("ping", Json::object()));
  EXPECT_TRUE(ping);
  // The recording is read only after the service has ended.
  run_on(runtime, service->cancel_and_wait());
  auto lines = read_lines(file);
  ASSERT_GE(lines.size(), 3u);
  // Compared as text, so the key order counts too. Ids start at 0 with initialize, the
  // notification has none, and the ping takes 1.
  EXPECT_EQ(lines[0],
            R"({"id":0,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{"elicitation":{},"roots":{},)"
            R"("sampling":{}},"clientInfo":{"name":"MCP Korvane","version":")" + std::string(kProductVersion) +
                R"("},"protocolVersion":"2025-11-25"}})");
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(lines[2], R"({"id":1,"jsonrpc":"2.0","method":"ping","params":{}})");
}

TEST_F(HandshakeTest, AnswersAPingAndPassesOnALogBeforeTheResult) {
  auto sink = std::make_shared<RecordingHooks>();
  manager->set_client_hooks(sink);
  auto [sender, receiver] = make_unbounded_channel<McpEvent>(runtime.executor());
  manager->set_event_sender(std::move(sender));
  auto started = start_node_peer(runtime, {peer_script("raw_server.mjs").string(), "ping-first"}, handler_for(manager), 5s);
  ASSERT_TRUE(started.service) << started.service.error();
  run_on(runtime, (*started.service)->cancel_and_wait());
  EXPECT_TRUE(process_gone(started.pid));
  std::lock_guard lock(sink->mutex);
  ASSERT_EQ(sink->log_messages.size(), 1u);
  EXPECT_EQ(sink->log_messages[0], (Json{{"data", "starting"}, {"level", "info"}}));
  // Other notifications before the result are skipped.
  EXPECT_TRUE(sink->list_changes.empty());
  // The log message went to the hooks alone; nothing was put on the event channel.
  EXPECT_FALSE(receiver.try_recv());
}

TEST_F(HandshakeTest, FailedHandshakesAreWorded) {
  struct Case {
    const char* mode;
    const char* error;
  } cases[] = {
      {"error", R"(initialize failed: Mcp error: -32602: unsupported({"v":1}))"},
      {"wrong-id", "initialize failed: answer for request id 99 instead of 0"},
      {"not-initialize", "initialize failed: Unexpected response type"},
  };
  for (const auto& c : cases) {
    auto started = start_node_peer(runtime, {peer_script("raw_server.mjs").string(), c.mode}, handler_for(manager));
    ASSERT_FALSE(started.service) << c.mode;
    EXPECT_EQ(started.service.error(), c.error);
    // A failed start must not leave its child process behind.
    EXPECT_TRUE(process_gone(started.pid)) << c.mode;
  }
}

TEST_F(HandshakeTest, InitializeParamsHoldNothingElse) {
  // Searching the serialized text finds a word at any depth, as key or value, and also inside
  // longer words: a value with "platform" in it would trip "form".
  const std::string text = initialize_params().dump();
  for (const char* absent : {"listChanged", "tools", "context", "form", "url", "experimental", "extensions", "tasks",
                             "title", "description", "icons", "websiteUrl", "_meta"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

}  // namespace
}  // namespace korvane
