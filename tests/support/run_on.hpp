#pragma once
// Runs a task, or a plain function, on a runtime to its end from a thread that is not the
// runtime's, the way a test or a benchmark waits for one. What the loop owns (a peer, a session's
// transport, a cancellation token) is touched there only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.hpp"

namespace korvane::testing {

// A task that has not ended by `limit` ends the process: it may hold the caller's locals, so
// the caller can neither go on nor return.
template <class T>
T run_on(Runtime& runtime, boost::asio::awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto future = boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "run_on: the task did not finish within %llds\n", static_cast<long long>(limit.count()));
    std::abort();
  }
  return future.get();
}

// `call()` on the runtime's loop; what it returns or throws comes back here. The same limit.
template <class Call>
std::invoke_result_t<Call&> call_on(Runtime& runtime, Call call,
                                    std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto future = boost::asio::post(runtime.executor(), boost::asio::use_future(std::move(call)));
  if (future.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "call_on: the call did not finish within %llds\n", static_cast<long long>(limit.count()));
    std::abort();
  }
  return future.get();
}

}  // namespace korvane::testing
