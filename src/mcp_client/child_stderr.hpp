#pragma once
// The standard error of a child server, read by the program rather than left to the program's
// own: a server that writes megabytes there never blocks on it, what it writes still reaches the
// program's standard error, and its last lines are at hand when its connection fails.
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "mcp_client/stderr_tail.hpp"

namespace korvane {

class ChildStderr {
 public:
  virtual ~ChildStderr() = default;
  // The last lines the server wrote, everything in the pipe up to now included, redacted
  // (StderrTail::text). Any thread.
  virtual std::string last_lines() = 0;
  // Takes what is still in the pipe, then stops reading and closes it; the kept lines stay.
  // Any thread; later calls do nothing.
  virtual void close() = 0;
};

// Starts reading `fd` (the read end of the child's standard error pipe, non-blocking; owned from
// now on) on `executor`.
std::shared_ptr<ChildStderr> read_child_stderr(const boost::asio::any_io_executor& executor, int fd);

}  // namespace korvane
