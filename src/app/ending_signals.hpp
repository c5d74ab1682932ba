#pragma once
// The signals that ask the program to end (SIGTERM from a session or a service manager, SIGINT
// from a terminal, SIGHUP when the terminal goes) are taken as an orderly end: the remote
// sessions are closed and the local servers ended first, and the program then ends by the same
// signal, so whoever sent it still sees it ended by that signal. The other signals that end a
// process only end the local servers on their way (mcp_client/child_groups.hpp).
#include <functional>
#include <memory>

namespace korvane {

class EndingSignals {
 public:
  // `ending` runs once, with the first of these signals to arrive, on a thread of its own: it may
  // wait for the runtime (to close the connections) and may end the process.
  explicit EndingSignals(std::function<void(int)> ending);
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;
  // From here on the signals take their default action again.
  ~EndingSignals();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane
