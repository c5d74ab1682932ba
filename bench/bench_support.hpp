#pragma once
// What the benchmarks share: running a coroutine to completion, and the source tree and Node
// peers of the tests (support/node_process.hpp).
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.hpp"
#include "support/node_process.hpp"

namespace korvane::bench {

using korvane::testing::source_dir;

template <class T>
T run_on(korvane::Runtime& runtime, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
}

}  // namespace korvane::bench
