#include "runtime/memory_release.hpp"

#include <time.h>

#include <mutex>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <mimalloc.h>

#include "runtime/no_throw.hpp"

// Every program of ours runs on mimalloc but those of the sanitizer and fuzzing builds, which
// keep their sanitizers' allocator: there these are null.
#pragma weak mi_collect
#pragma weak mi_option_get
#pragma weak mi_option_set

namespace korvane {

namespace asio = boost::asio;

namespace {

// Less processor time than this between two looks is a quiet loop: a look (and a stray timer)
// takes a few microseconds, any work that frees memory worth giving back far more.
constexpr std::chrono::microseconds kQuietProcessorTime{200};

std::chrono::nanoseconds this_thread_processor_time() {
  timespec used{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

}  // namespace

bool releases_freed_memory() { return mi_collect != nullptr; }

void release_freed_memory() {
  if (!releases_freed_memory()) return;
  // A page freed by this collection would otherwise wait out the decommit delay (which keeps
  // pages through a burst, see allocator_options.cpp), and mimalloc only looks at expired delays
  // when it allocates again. The delay is process-wide: threads that release at the same time
  // take turns, so each puts back the value it found.
  static std::mutex releasing;
  std::lock_guard lock(releasing);
  const long delay = mi_option_get(mi_option_decommit_delay);
  mi_option_set(mi_option_decommit_delay, 0);
  mi_collect(true);
  mi_option_set(mi_option_decommit_delay, delay);
}

std::size_t run_one_releasing_when_quiet(asio::io_context& context, std::chrono::milliseconds quiet) {
  if (const std::size_t ran = context.run_one_for(quiet); ran > 0 || context.stopped()) return ran;
  release_freed_memory();
  return context.run_one();
}

asio::awaitable<void> release_when_loop_quiet() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  bool worked = false;  // since the last release
  // Each look starts its count afresh after itself, so what a release takes is not work.
  for (auto looked = this_thread_processor_time();; looked = this_thread_processor_time()) {
    timer.expires_after(kQuietBeforeRelease);
    if (auto [error] = co_await timer.async_wait(kNoThrow); error) co_return;
    if (this_thread_processor_time() - looked >= kQuietProcessorTime) {
      worked = true;
    } else if (std::exchange(worked, false)) {
      release_freed_memory();
    }
  }
}

}  // namespace korvane
