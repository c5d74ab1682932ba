#pragma once
// A child server's process: killed with its whole group and reaped exactly once, by whoever frees
// its entry in the table of child groups (this object, or the program's end). Its end is awaited
// through a pidfd, which the event loop watches as it watches the pipes.
#include <sys/types.h>

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "mcp_client/child_groups.hpp"

namespace korvane {

// Kills the child's group and reaps the child, when `entry` still owes that (see ChildGroupEntry).
// Waits for the child to go: a blocking wait, short once it has been sent SIGKILL.
void end_child(pid_t pid, ChildGroupEntry& entry);

class ChildProcess {
 public:
  // `pidfd` refers to the child `pid`, whose group `entry` holds; the object owns both.
  ChildProcess(const boost::asio::any_io_executor& executor, pid_t pid, int pidfd, ChildGroupEntry entry);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the group; the child is reaped on the executor once it has gone.
  ~ChildProcess();

  // True once the child has exited and been reaped, with what it left running in its group
  // killed; false when `limit` passed first.
  boost::asio::awaitable<bool> exited_within(std::chrono::milliseconds limit);

  // The group outlives its leader until the leader is reaped, so this also reaches helpers the
  // server started (npx starts node, a shell script starts its program).
  void kill_group();

  pid_t pid() const;

 private:
  struct Exit;
  std::shared_ptr<Exit> exit_;
};

}  // namespace korvane
