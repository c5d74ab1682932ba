// No local server outlives the harness, however the harness ends: a server that ignores the end
// of its input and SIGTERM, and a helper it started, are gone once the harness has exited.
#include <sys/wait.h>

#include <csignal>
#include <fstream>

#include "integration/integration_support.hpp"
#include "support/process_watch.hpp"

namespace korvane::integration {
namespace {

using korvane::testing::kill_if_running;
using korvane::testing::process_exists;
using korvane::testing::process_gone;

struct HarnessEnd {
  const char* name;
  int signal;  // 0: the end of its input
};

class ChildServersEnd : public IntegrationTest, public ::testing::WithParamInterface<HarnessEnd> {};

TEST_P(ChildServersEnd, NoServerOutlivesTheHarness) {
  const HarnessEnd end = GetParam();
  const auto pid_file = data_home_ / "stubborn.pids";
  const std::string id = add_stdio_server(
      "Stubborn", node_program(),
      {(source_dir() / "tests/mcp/peers/raw_server.mjs").string(), "stubborn", pid_file.string()});
  auto& session = harness();
  ASSERT_EQ(ok_value(session.call("server_connect", {{"id", id}})), nullptr);
  pid_t server = 0;
  pid_t helper = 0;
  std::ifstream(pid_file) >> server >> helper;
  ASSERT_GT(server, 0);
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(process_exists(server));
  EXPECT_TRUE(process_exists(helper));

  if (end.signal == 0) {
    EXPECT_EQ(session.finish(), 0);
  } else {
    const int status = session.signal_and_wait(end.signal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.signal) << status;  // it still ends by the signal
  }
  EXPECT_TRUE(process_gone(server));
  EXPECT_TRUE(process_gone(helper));
  kill_if_running(server);
  kill_if_running(helper);
}

INSTANTIATE_TEST_SUITE_P(Harness, ChildServersEnd,
                         ::testing::Values(HarnessEnd{"EndOfInput", 0}, HarnessEnd{"Sigterm", SIGTERM},
                                           HarnessEnd{"Sigint", SIGINT}, HarnessEnd{"Sighup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane::integration
