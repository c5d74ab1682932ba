// A child server that fails at start: the connect and the connection test answer with what it
// printed on its standard error, redacted, after the connection side's own text, which alone
// decides the hint.
#include "commands/connect_ops.hpp"
#include "commands/connection_commands.hpp"
#include "commands/connection_test.hpp"
#include "commands/live_server_fixture.hpp"
#include "commands/server_live_side.hpp"
#include "shell/headless_shell.hpp"

namespace korvane::testing {
namespace {

constexpr std::string_view kClosed =
    "transport: connection closed before the initialize result: the server closed its output\n\n"
    "last lines of the server's stderr:\n";

struct FailingStartCase {
  std::string printed;
  std::string answer;  // kClosed, then this
};

const FailingStartCase kFailingStarts[] = {
    {"Error: GITHUB_TOKEN is not set", "Error: GITHUB_TOKEN is not set"},
    {"Error: GITHUB_TOKEN=ghp_live_4f9a2c was refused", "Error: GITHUB_TOKEN=[redacted] was refused"},
    // The server's own missing file is no missing command: no hint.
    {"FileNotFoundError: [Errno 2] No such file or directory: 'settings.json'",
     "FileNotFoundError: [Errno 2] No such file or directory: 'settings.json'"},
};

class CommandsConnectionStderr : public LiveServerFixture {
 protected:
  static StdioTransport failing_server(const std::string& printed) {
    return StdioTransport{test::node_program(), {test::peer_script("stderr_server.mjs").string(), "exit", printed}, {}};
  }

  HeadlessShell shell{[](std::string_view, const std::string&) {}, temp.path()};
  ConnectOps ops = app_connect_ops(state);
};

TEST_F(CommandsConnectionStderr, AConnectAnswersWhatTheServerPrinted) {
  for (const auto& c : kFailingStarts) {
    SCOPED_TRACE(c.printed);
    state->data.lock()->servers = {ServerConfig{"s1", "failing", failing_server(c.printed)}};
    auto answer = test::run_on(runtime, server_connect(*state, shell, ops, "s1"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string(kClosed) + c.answer);
  }
}

TEST_F(CommandsConnectionStderr, AConnectionTestAnswersWhatTheServerPrinted) {
  auto live = app_live_side(state);
  for (const auto& c : kFailingStarts) {
    SCOPED_TRACE(c.printed);
    auto answer = test::run_on(runtime, server_test(*state, *live, ops, failing_server(c.printed), {}, std::nullopt));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string(kClosed) + c.answer);
    EXPECT_TRUE(test::run_on(runtime, live_connection_ids(*state)).empty());
  }
}

}  // namespace
}  // namespace korvane::testing
