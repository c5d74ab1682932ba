// What a child server writes to its standard error: read by the program, passed on to the
// program's own, and its last lines, redacted, in the failure texts of the server's connection.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "mcp_client/stderr_tail.hpp"
#include "mcp_client/stdio_connect.hpp"
#include "platform/program_stderr.hpp"
#include "raw_peer.hpp"
#include "support/eventually.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

constexpr std::string_view kLeadIn = "\n\nlast lines of the server's stderr:\n";

std::size_t open_descriptor_count() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

std::vector<std::string> stderr_server(std::vector<std::string> args) {
  args.insert(args.begin(), peer_script("stderr_server.mjs").string());
  return args;
}

class ChildStderrTest : public ::testing::Test {
 protected:
  std::expected<std::shared_ptr<McpClientService>, McpError> connect(std::vector<std::string> args,
                                                                     std::chrono::seconds limit = 15s) {
    StdioConnectOptions options;
    options.handshake.limit = limit;
    return run_on(runtime,
                  connect_stdio_service(manager, "srv", node_program(), stderr_server(std::move(args)), {}, options));
  }

  Runtime runtime;
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
};

TEST_F(ChildStderrTest, AServerThatFailsAtStartSaysWhyInTheConnectError) {
  const std::string closed = "transport: connection closed before the initialize result: the server closed its output";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{"exit", "Error: GITHUB_TOKEN is not set"}, closed + std::string(kLeadIn) + "Error: GITHUB_TOKEN is not set"},
      // Redacted as the log tail is; blank lines are no lines.
      {{"exit", "starting", "", "Error: GITHUB_TOKEN=ghp_live_4f9a2c was refused by /home/dev/.config/app"},
       closed + std::string(kLeadIn) + "starting\nError: GITHUB_TOKEN=[redacted] was refused by [path]"},
      // Any failure of the handshake, not only an exit.
      {{"refuse", "config file missing"},
       "transport: initialize failed: Mcp error: -32603: not configured" + std::string(kLeadIn) +
           "config file missing"},
  };
  // The event loop's reactor is set up by its first timer; from then on each child's three pipes,
  // and the descriptor its end is awaited on, go with it once it has been ended.
  run_on(runtime, sleep_for(0ms));
  const std::size_t descriptors = open_descriptor_count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto outcome = connect(c.args);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), c.expected);
    EXPECT_EQ(outcome.error().to_string().find("ghp_live"), std::string::npos);
    EXPECT_TRUE(testing::eventually([&] { return open_descriptor_count() == descriptors; }))
        << open_descriptor_count() << " descriptors open, " << descriptors << " before";
  }
}

TEST_F(ChildStderrTest, AServerThatEndsLaterSaysWhyInTheCloseReason) {
  auto service = connect({"exit-in-call", "fatal: the upstream session expired, token=abc123"});
  ASSERT_TRUE(service) << service.error().to_string();
  auto peer = (*service)->peer();
  auto call = run_on(runtime, peer.request("tools/call", tool_call("anything", Json::object()), RequestOptions{10s}));
  ASSERT_FALSE(call);
  const std::string reason =
      "the server closed its output" + std::string(kLeadIn) + "fatal: the upstream session expired, token=[redacted]";
  EXPECT_EQ(call.error().message(), "Transport closed: " + reason);
  EXPECT_EQ(call_on(runtime, [&] { return peer.close_reason(); }), reason);
}

TEST_F(ChildStderrTest, TheTailKeepsTheLastTwentyLinesEachCut) {
  auto outcome = connect({"lines", "100", "1000"});
  ASSERT_FALSE(outcome);
  const std::string text = outcome.error().to_string();
  const auto lead = text.find(kLeadIn);
  ASSERT_NE(lead, std::string::npos) << text;
  std::string expected;
  for (int i = 82; i <= 100; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    while (line.size() < 256) line += ". ";
    line.resize(256);
    expected += line + "\u2026\n";
  }
  expected += "bye";
  EXPECT_EQ(text.substr(lead + kLeadIn.size()), expected);
}

// The program's own standard error made a pipe that nobody reads while the server prints 16 MB:
// the server is not held up, the first bytes it printed are passed on, and what did not fit is
// dropped, with a line that says so.
TEST_F(ChildStderrTest, AServerPrintingMegabytesIsNotHeldUpAndItsBytesArePassedOn) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const int saved_stderr = ::dup(STDERR_FILENO);
  ASSERT_GE(saved_stderr, 0);
  ASSERT_EQ(::dup2(pipe_fds[1], STDERR_FILENO), STDERR_FILENO);
  ::close(pipe_fds[1]);

  auto service = connect({"flood", "16"}, 60s);
  std::optional<std::expected<Json, ServiceError>> ping;
  if (service) {
    ping = run_on(runtime, (*service)->peer().request("ping", Json::object(), RequestOptions{10s}));
    run_on(runtime, (*service)->cancel_and_wait());
  }

  // Read what reached our standard error until a mark passed on after it comes through.
  std::string passed_on;
  std::atomic<bool> mark_seen = false;
  std::thread reader([&] {
    char chunk[65536];
    for (ssize_t count; (count = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) {
      passed_on.append(chunk, static_cast<std::size_t>(count));
      if (passed_on.find("--end of test--") != std::string::npos) break;
    }
    mark_seen = true;
  });
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!mark_seen && std::chrono::steady_clock::now() < end) {
    pass_to_program_stderr("--end of test--");
    std::this_thread::sleep_for(10ms);
  }
  ::dup2(saved_stderr, STDERR_FILENO);
  ::close(saved_stderr);
  ::close(pipe_fds[0]);
  reader.join();

  ASSERT_TRUE(service) << service.error().to_string();
  ASSERT_TRUE(ping && *ping) << (ping ? ping->error().message() : "no ping");
  EXPECT_TRUE(passed_on.starts_with("flood line 0 ...")) << passed_on.substr(0, 200);
  EXPECT_NE(passed_on.find("bytes of a server's standard error dropped"), std::string::npos);
}

struct TailCase {
  const char* name;
  std::vector<std::string> chunks;
  std::string expected;
};

TEST(StderrTail, KeepsTheLastLinesBoundedAndReadable) {
  const StderrTailLimits limits{.lines = 3, .line_bytes = 8};
  const TailCase cases[] = {
      {"nothing", {}, ""},
      {"blank lines", {"\n \r\n\t\n"}, ""},
      {"lines across chunks", {"one\ntw", "o\r\nthree\n\nfour\n"}, "two\nthree\nfour"},
      {"an unfinished last line", {"one\ntwo\nthree\nfo", "ur"}, "two\nthree\nfour"},
      {"a long line is cut", {"abcdefghij\n"}, "abcdefgh\u2026"},
      {"a cut character goes whole", {"abcdefg\u00e9f\n", "wxyzabc\u00e9"}, "abcdefg\u2026\nwxyzabc\u2026"},
      {"invalid bytes",
       {"a\xff"
        "b\n"},
       "a\ufffdb"},
      {"redacted", {"pwd=abc\n"}, "pwd=[redacted]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StderrTail tail(limits);
    for (const auto& chunk : c.chunks) tail.append(chunk);
    EXPECT_EQ(tail.text(), c.expected);
  }
}

TEST(StderrTail, TheBlockIsAppendedOnceAndSetApart) {
  EXPECT_EQ(with_server_stderr("closed", ""), "closed");
  const std::string once = with_server_stderr("closed", "why");
  EXPECT_EQ(once, "closed" + std::string(kLeadIn) + "why");
  EXPECT_EQ(with_server_stderr("failed: " + once, "why"), "failed: " + once);
  EXPECT_EQ(without_server_stderr(once), "closed");
  EXPECT_EQ(without_server_stderr("closed"), "closed");
}

}  // namespace
}  // namespace korvane
