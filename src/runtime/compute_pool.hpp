#pragma once
// Work that holds a processor for milliseconds (reading a page of ten thousand tools, writing a
// catalog for the window, counting tokens) runs on a few threads of its own, so the event loop
// goes on serving every other connection meanwhile. The loop's thread only hands the work over
// and takes the result back.
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/one_shot.hpp"

namespace korvane {

// How many threads the pool has: one core stays for the event loop, and a few are enough for the
// work there is. At least one, even on a machine of one core.
unsigned compute_threads();

// Queues `work` for the pool. False when the pool has no thread (none could be started): the
// caller then does the work itself.
bool post_compute(std::move_only_function<void()> work);

// Texts of at least this many bytes are read or written on the pool; below it the hand-over
// (a thread woken, the result posted back) costs more than the work.
inline constexpr std::size_t kComputeOffLoopBytes = 128 * 1024;
// The same for lists of values (a page's items read, a catalog built, lists merged): from this
// many on they are handled on the pool.
inline constexpr std::size_t kComputeOffLoopItems = 256;

// Runs `work` on the pool and resumes the awaiting task on its own executor with the result.
// `work` must own what it reads (captured by value or moved in): a task that is cancelled or torn
// down while it waits leaves the work running. Without a pool thread it runs in place.
// No value when the wait was cancelled or the work threw (what it threw is dropped: it cannot
// cross into the awaiting task's thread as the same exception).
template <class Work>
  requires std::invocable<Work&> && (!std::is_void_v<std::invoke_result_t<Work&>>)
boost::asio::awaitable<std::optional<std::invoke_result_t<Work&>>> run_off_loop(Work work) {
  using Result = std::invoke_result_t<Work&>;
  OneShot<Result> done(co_await boost::asio::this_coro::executor);
  if (!post_compute([work = std::move(work), done]() mutable {
        try {
          done.set(work());
        } catch (...) {
          done.close();
        }
      })) {
    co_return std::optional<Result>(work());
  }
  co_return co_await done.wait();
}

}  // namespace korvane
