#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "support/eventually.hpp"
#include "support/node_process.hpp"
#include "support/temp_folder.hpp"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;
using Ready = NodeProcessOptions::Ready;

std::string peer_script() { return (source_dir() / "tests/support/peers/port_peer.mjs").string(); }

// What the peer on `port` sends before closing the connection.
std::string greeting(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    char buffer[256];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
  }
  ::close(fd);
  return text;
}

// Orphans of this test's descendants become its own children, so the test can see how they ended.
void adopt_orphans() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

// The signal that ended `pid` (a child of this process), waiting at most `limit`; 0 when it did
// not end in time or ended otherwise. One still running then is killed, so that a failing test
// does not leave it holding CTest's output pipe.
int ending_signal(pid_t pid, std::chrono::milliseconds limit = 10s) {
  int status = 0;
  if (eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return 0;
}

TEST(NodeProcessTest, PortFromEachLineForm) {
  struct Case {
    std::string line;
    std::optional<int> port;
  } cases[] = {
      {R"({"port":8123})", 8123}, {R"({"port": 8123})", 8123}, {"port 8123", 8123}, {"PORT 8123", 8123},
      {"listening", std::nullopt}, {"port x", std::nullopt},    {"PORT 0", std::nullopt},
      {"port 70000", std::nullopt}, {R"({"other": 1})", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(port_from_line(c.line), c.port) << c.line;
}

TEST(NodeProcessTest, ReadsThePortEachFormNames) {
  for (std::string form : {"json", "lower", "upper"}) {
    NodeProcess peer({peer_script(), form}, {.env = {{"GREETING", "hello " + form}}});
    ASSERT_TRUE(peer.ready()) << form;
    EXPECT_TRUE(peer.accepting()) << form;
    EXPECT_EQ(greeting(peer.port()), "hello " + form);
  }
}

// Test processes run side by side, each handed ports for its peers: a port handed out stays
// claimed, so it is not handed out again (here, or to another test process) while a peer may
// still be about to bind it.
TEST(NodeProcessTest, APortHandedOutIsNotHandedOutAgain) {
  std::set<int> ports;
  for (int i = 0; i < 1000; ++i) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(ports.insert(port).second) << "port " << port << " was handed out twice";
  }
}

TEST(NodeProcessTest, WaitsUntilTheGivenPortAccepts) {
  const int port = free_port();
  NodeProcess peer({peer_script(), "silent"},
                   {.ready = Ready::PortAccepts, .port = port, .env = {{"PORT", std::to_string(port)}}});
  ASSERT_TRUE(peer.ready());
  EXPECT_EQ(peer.port(), port);
  EXPECT_TRUE(peer.accepting());
}

TEST(NodeProcessTest, NotReadyWhenThePeerEndsFirst) {
  const std::string missing = (source_dir() / "tests/support/peers/no_such_peer.mjs").string();
  NodeProcess reporting({missing}, {.ready_limit = 60s});
  EXPECT_FALSE(reporting.ready());
  EXPECT_EQ(reporting.port(), 0);
  const int port = free_port();
  NodeProcess listening({missing}, {.ready = Ready::PortAccepts, .port = port, .ready_limit = 60s});
  EXPECT_FALSE(listening.ready());
  EXPECT_FALSE(listening.accepting());
}

TEST(NodeProcessTest, EndingKillsThePeersWholeProcessGroup) {
  adopt_orphans();
  const TempFolder folder;
  const auto pid_file = folder / "grandchild.pid";
  pid_t grandchild = 0;
  {
    NodeProcess peer({peer_script()}, {.env = {{"CHILD_PID_FILE", pid_file.string()}}});
    ASSERT_TRUE(peer.ready());
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(::getpgid(grandchild), peer.pid());
  }
  EXPECT_EQ(ending_signal(grandchild), SIGKILL);
}

// A test process that dies without running destructors (a crash, CTest's timeout kill) takes its
// peers with it instead of leaving them holding CTest's output pipe.
TEST(NodeProcessTest, PeerDiesWithTheProcessThatStartedIt) {
  adopt_orphans();
  enum class Death { Exit, Kill };
  for (Death death : {Death::Exit, Death::Kill}) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
      ::close(report[0]);
      auto* peer = new NodeProcess({peer_script()});  // never destroyed
      const pid_t pid = peer->ready() ? peer->pid() : 0;
      (void)!::write(report[1], &pid, sizeof pid);
      if (death == Death::Kill) ::raise(SIGKILL);
      ::_exit(0);
    }
    ::close(report[1]);
    pid_t peer = 0;
    const bool reported = ::read(report[0], &peer, sizeof peer) == sizeof peer;
    ::close(report[0]);
    ::waitpid(starter, nullptr, 0);
    ASSERT_TRUE(reported && peer > 0) << "the starter did not start its peer";
    EXPECT_EQ(ending_signal(peer), SIGKILL) << (death == Death::Kill ? "killed starter" : "exited starter");
  }
}

}  // namespace
}  // namespace korvane::testing
