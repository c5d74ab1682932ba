// No local server outlives the harness, however the harness ends: a server that ignores the end
// of its input and SIGTERM, and a helper it started, are gone once the harness has exited.
// Nor is one kept off any processor the harness was given.
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <string>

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

class ChildServersTest : public IntegrationTest {
 protected:
  // Connects, through the harness, a server that ignores the end of its input and SIGTERM and
  // that starts a helper of its own; their process ids.
  void connect_stubborn_server(pid_t& server, pid_t& helper) {
    const auto pid_file = data_home_ / "stubborn.pids";
    const std::string id = add_stdio_server(
        "Stubborn", node_program(),
        {(source_dir() / "tests/mcp/peers/raw_server.mjs").string(), "stubborn", pid_file.string()});
    auto& session = harness();
    // Several of the signals dump core by default: not into the test's folder.
    const struct rlimit no_core{0, 0};
    ASSERT_EQ(::prlimit(session.pid(), RLIMIT_CORE, &no_core, nullptr), 0);
    ASSERT_EQ(ok_value(session.call("server_connect", {{"id", id}})), nullptr);
    std::ifstream(pid_file) >> server >> helper;
    ASSERT_GT(server, 0);
    ASSERT_GT(helper, 0);
  }
};

class ChildServersEnd : public ChildServersTest, public ::testing::WithParamInterface<HarnessEnd> {};

TEST_P(ChildServersEnd, NoServerOutlivesTheHarness) {
  const HarnessEnd end = GetParam();
  pid_t server = 0;
  pid_t helper = 0;
  ASSERT_NO_FATAL_FAILURE(connect_stubborn_server(server, helper));
  auto& session = harness();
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

// The processors a process or thread may run on, as its status file lists them ("0-15"); empty
// once it has gone.
std::string processors_in(const std::filesystem::path& status_file) {
  std::ifstream status(status_file);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Cpus_allowed_list:")) return line;
  }
  return {};
}

std::string processors_of(pid_t pid) { return processors_in("/proc/" + std::to_string(pid) + "/status"); }

using ChildServersProcessors = ChildServersTest;

// The program keeps no processors to itself: a server it starts, and what that server starts, may
// run on every processor the program was given, and so may each of the program's threads.
TEST_F(ChildServersProcessors, AServerAndItsHelperMayRunOnEveryProcessorOfTheProgram) {
  const std::string given = processors_in("/proc/self/status");
  ASSERT_FALSE(given.empty());
  pid_t server = 0;
  pid_t helper = 0;
  ASSERT_NO_FATAL_FAILURE(connect_stubborn_server(server, helper));
  auto& session = harness();
  EXPECT_EQ(processors_of(server), given);
  EXPECT_EQ(processors_of(helper), given);
  std::size_t threads = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(session.pid()) + "/task")) {
    const std::string listed = processors_in(task.path() / "status");
    if (listed.empty()) continue;  // the thread ended meanwhile
    ++threads;
    EXPECT_EQ(listed, given) << "harness thread " << task.path().filename().string();
  }
  EXPECT_GT(threads, 1u);
  EXPECT_EQ(session.finish(), 0);
  kill_if_running(server);
  kill_if_running(helper);
}

}  // namespace
}  // namespace korvane::integration
