// No local server outlives the harness, however the harness ends: a server that ignores the end
// of its input and SIGTERM, and a helper it started, are gone once the harness has exited.
#include <sys/resource.h>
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

enum class Outcome {
  kEndsAll,         // the harness ends by the signal (or at the end of its input), and every process it started
  kIgnored,         // the harness ignores the signal and goes on; its servers too
  kServerEndsOnly,  // SIGKILL: nothing of the harness runs any more; the server still ends with it
};

struct HarnessEnd {
  std::string name;
  int signal;  // 0: the end of its input
  Outcome outcome = Outcome::kEndsAll;
};

void PrintTo(const HarnessEnd& end, std::ostream* out) { *out << end.name; }

class ChildServersEnd : public IntegrationTest, public ::testing::WithParamInterface<HarnessEnd> {};

TEST_P(ChildServersEnd, NoServerOutlivesTheHarness) {
  const HarnessEnd end = GetParam();
  const auto pid_file = data_home_ / "stubborn.pids";
  const std::string id = add_stdio_server(
      "Stubborn", node_program(),
      {(source_dir() / "tests/mcp/peers/raw_server.mjs").string(), "stubborn", pid_file.string()});
  auto& session = harness();
  // Several of the signals dump core by default: not into the test's folder.
  const struct rlimit no_core{0, 0};
  ASSERT_EQ(::prlimit(session.pid(), RLIMIT_CORE, &no_core, nullptr), 0);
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
  } else if (end.outcome == Outcome::kIgnored) {
    ASSERT_EQ(::kill(session.pid(), end.signal), 0);
    ok_value(session.call("app_info"));  // answered after the signal, so the signal came first
    EXPECT_TRUE(process_exists(server));
    EXPECT_TRUE(process_exists(helper));
    EXPECT_EQ(session.finish(), 0);
  } else {
    const int status = session.signal_and_wait(end.signal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.signal) << status;  // it still ends by the signal
  }
  EXPECT_TRUE(process_gone(server));
  // A helper is not the harness's child: after SIGKILL nothing is left to end it.
  if (end.outcome != Outcome::kServerEndsOnly) {
    EXPECT_TRUE(process_gone(helper));
  }
  kill_if_running(server);
  kill_if_running(helper);
}

INSTANTIATE_TEST_SUITE_P(
    Harness, ChildServersEnd,
    ::testing::Values(HarnessEnd{"EndOfInput", 0}, HarnessEnd{"Sigterm", SIGTERM}, HarnessEnd{"Sigint", SIGINT},
                      HarnessEnd{"Sighup", SIGHUP}, HarnessEnd{"Sigquit", SIGQUIT}, HarnessEnd{"Sigusr1", SIGUSR1},
                      HarnessEnd{"Sigusr2", SIGUSR2}, HarnessEnd{"Sigalrm", SIGALRM},
                      HarnessEnd{"Sigvtalrm", SIGVTALRM}, HarnessEnd{"Sigprof", SIGPROF},
                      HarnessEnd{"Sigxcpu", SIGXCPU}, HarnessEnd{"Sigxfsz", SIGXFSZ}, HarnessEnd{"Sigio", SIGIO},
                      HarnessEnd{"Sigstkflt", SIGSTKFLT}, HarnessEnd{"Sigpwr", SIGPWR}, HarnessEnd{"Sigsys", SIGSYS},
                      HarnessEnd{"Sigtrap", SIGTRAP}, HarnessEnd{"Sigrtmin", SIGRTMIN},
                      HarnessEnd{"Sigrtmax", SIGRTMAX},
                      // Ignored for the writes to servers that have gone, so it ends nothing.
                      HarnessEnd{"Sigpipe", SIGPIPE, Outcome::kIgnored},
                      HarnessEnd{"Sigkill", SIGKILL, Outcome::kServerEndsOnly}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace korvane::integration
