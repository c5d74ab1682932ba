#pragma once
// Work that can wait until the event loop has nothing else ready. A streamed answer's head is
// such work: written while the request it answers is still being passed on, it would go ahead of
// that request and cost it a socket write; written once the loop is about to wait, it reaches the
// client while the request is under way elsewhere.
#include <chrono>
#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/memory_release.hpp"

namespace korvane {

// Runs `context` on this thread until it is stopped, as io_context::run does, and between
// stretches of handlers runs what awaits an idle turn: whenever no handler is ready, and at
// least every `kHandlersPerIdleTurn` handlers, so a loop that never empties still gets to it.
// Once the loop has waited `quiet` with nothing to do, it gives back what its work freed
// (memory_release.hpp).
void run_with_idle_turns(boost::asio::io_context& context, std::chrono::milliseconds quiet = kQuietBeforeRelease);

inline constexpr std::size_t kHandlersPerIdleTurn = 64;

// Resumes the awaiting coroutine at the next idle turn of its thread's event loop. On a thread
// that runs no such loop (a pool's, or a bare io_context's) it resumes a turn later.
boost::asio::awaitable<void> next_idle_turn();

}  // namespace korvane
