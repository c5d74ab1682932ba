#pragma once
// A Node peer of a test or benchmark: `node <args...>` started without a shell, with the test's
// environment plus a few entries, in a process group of its own.
//
// The peer dies with whoever started it: the child asks the kernel for SIGKILL when its parent
// goes away, so a test that crashes (or is killed by CTest) leaves no Node process behind holding
// CTest's output pipe. The kernel sends that signal when the *thread* that started the peer
// exits, so start peers from a thread that outlives them (the test's main thread, never a
// runtime or helper thread).
#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::testing {

// KORVANE_SOURCE_DIR from the environment, else the source tree this was built from.
std::filesystem::path source_dir();
// The node program found when the build was configured.
const std::string& node_program();

// A loopback port that was free a moment ago, for peers that are told their port. No other test
// process is handed the same port for the next minutes (tests run in parallel, and a port one of
// them was told is free until its peer binds it).
int free_port();
// True when something accepts connections on 127.0.0.1:`port`.
bool port_accepts(int port);
// The socket address 127.0.0.1:`port` (0: any port the kernel picks).
sockaddr_in loopback_address(int port);
// The port named by a peer's first output line: `{"port": N}`, `port N` or `PORT N`.
std::optional<int> port_from_line(std::string_view line);

struct NodeProcessOptions {
  enum class Ready {
    Started,      // ready once started
    PortLine,     // ready once the first line of standard output names the port
    PortAccepts,  // ready once `port` accepts connections; standard output stays the test's
  };
  Ready ready = Ready::PortLine;
  int port = 0;                                   // for PortAccepts
  std::map<std::string, std::string> env{};       // added to (or replacing) the inherited entries
  std::chrono::milliseconds ready_limit{15000};
};

class NodeProcess {
 public:
  // `node_args`: the script and its arguments.
  explicit NodeProcess(std::vector<std::string> node_args, NodeProcessOptions options = {});
  // Kills the whole process group and reaps the peer.
  ~NodeProcess();
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The port the peer reported or was given; 0 when none is known.
  int port() const { return port_; }
  // Whether it started and became ready within the limit.
  bool ready() const { return ready_; }
  // Whether it still accepts connections on its port.
  bool accepting() const { return pid_ > 0 && port_ > 0 && port_accepts(port_); }

 private:
  void read_port_line(int fd, std::chrono::steady_clock::time_point deadline);
  void wait_for_port(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = 0;
  bool reaped_ = false;
  int stdin_fd_ = -1;  // held open: peers that read their input exit when it closes
  int port_ = 0;
  bool ready_ = false;
};

}  // namespace korvane::testing
