#pragma once
// Memory that a burst freed (a flood of notifications, a large listing, a large answer) goes back
// to the system once the thread that worked goes quiet. mimalloc keeps freed pages for reuse and
// has no thread of its own: it returns them only from inside a later call of the allocator on the
// thread that owns them, so a program that idles after a burst would hold them for as long as it
// idles. The threads that run our work (the event loop, the compute pool, the serial workers) hand
// them back themselves, once per stretch of work, when no work has come for a moment.
#include <chrono>
#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace korvane {

// How long a thread waits for more work before it gives back what its work freed: far longer
// than the gaps inside a burst (a request and the next, a page and the next), so a burst keeps
// its pages, and short enough that an idle program is back to its size within a few seconds.
inline constexpr std::chrono::milliseconds kQuietBeforeRelease{1000};

// Gives the memory that this thread's allocations have freed back to the system, as far as the
// allocator lets go of it. Does nothing when the program runs on another allocator (the
// sanitizers' own): then releases_freed_memory() is false.
void release_freed_memory();
bool releases_freed_memory();

// One wait of a pool thread that runs `context`: runs one handler as io_context::run_one does;
// when none comes within `quiet`, releases the freed memory first and then waits as long as it
// takes. 0 once the context has stopped or run out of work.
std::size_t run_one_releasing_when_quiet(boost::asio::io_context& context,
                                         std::chrono::milliseconds quiet = kQuietBeforeRelease);

// The event loop's release, a task on the loop: every kQuietBeforeRelease it looks at the
// processor time the loop's thread used since its last look, and the first look that finds the
// loop quiet after work releases the freed memory. Runs until the loop stops.
boost::asio::awaitable<void> release_when_loop_quiet();

}  // namespace korvane
