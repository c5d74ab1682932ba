#pragma once
// The strands of the program's tasks. Each is a strand over its io_context's own executor rather
// than over an any_io_executor: inside an any_io_executor (as every coroutine holds its executor)
// it fits the wrapper's inline buffer instead of being copied to the heap, and each hand-off asks
// the concrete executor whether it may run at once, where a type-erased one allocates the answer.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace korvane {

using RuntimeStrand = boost::asio::strand<boost::asio::io_context::executor_type>;

// A new strand on the io_context that `executor` runs on (every executor of the program is an
// io_context's, or a strand of one, of either kind). Throws std::invalid_argument for any other
// executor.
RuntimeStrand make_runtime_strand(const boost::asio::any_io_executor& executor);

// `executor` itself when it is such a strand already, so that parts working for one task share
// its strand; otherwise a new one.
RuntimeStrand runtime_strand_of(const boost::asio::any_io_executor& executor);

}  // namespace korvane
