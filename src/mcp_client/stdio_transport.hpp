#pragma once
// The child-process transport: a server started as a child process, JSON-RPC over its pipes.
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>

#include "mcp_client/child_stderr.hpp"
#include "jsonrpc/message_lines.hpp"
#include "jsonrpc/transport.hpp"

namespace korvane {

struct ChildCommand {
  std::string program;             // the path to start, as resolve_command gave it
  std::string display_name;        // argv[0]: the command as configured
  std::vector<std::string> args;   // each one argument, never split or expanded
  std::map<std::string, std::string> env;  // set over the inherited environment, in name order
};

struct StdioOptions {
  MessageLineLimits limits;
  // How long a closed child may take to exit on its own before its process group is killed.
  std::chrono::milliseconds exit_grace{500};
};

struct SpawnFailure {
  bool not_found = false;  // the program does not exist (ENOENT)
  std::string text;        // the system's text, e.g. "Permission denied (os error 13)"
};

struct SpawnedChild {
  std::shared_ptr<McpTransport> transport;
  pid_t pid = 0;
  // The child's standard error; the transport closes it when it ends. Its last lines outlive it.
  std::shared_ptr<ChildStderr> error_output;
};

// Starts the child in a process group of its own with stdin, stdout and stderr piped, and enters
// the group in the table of child groups (mcp_client/child_groups.hpp), so that it ends with the program
// at the latest; should the program be gone without ending it (SIGKILL), the kernel kills the
// child (platform/child_spawn.hpp). When the transport ends (close, or destruction) the group is
// killed, the child reaped and its stderr pipe closed. The transport's failure texts (its close
// reasons) end with the server's last lines of stderr (with_server_stderr). Ignores SIGPIPE for
// the program (a dead server must not end us) but not for the child.
std::expected<SpawnedChild, SpawnFailure> spawn_stdio_child(const boost::asio::any_io_executor& executor,
                                                            const ChildCommand& command,
                                                            const StdioOptions& options = {});

}  // namespace korvane
