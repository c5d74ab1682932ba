#pragma once
// What an orderly end (the window closed, the harness's input ended, a signal that ends the
// program) does before the runtime stops: every live connection is closed at once, so each
// streamable HTTP session is ended with its DELETE and a stateful server (or a gateway with a
// child server behind it) lets it go now instead of at its own idle time-out.
#include <chrono>

#include <boost/asio/any_io_executor.hpp>

namespace korvane {

struct RunningCore;

// Waits at most `limit` in all, so a server that does not answer never delays the exit; what is
// still closing then is dropped with the runtime.
void close_connections_at_exit(const RunningCore& core, const boost::asio::any_io_executor& executor,
                               std::chrono::milliseconds limit = std::chrono::seconds(1));

}  // namespace korvane
