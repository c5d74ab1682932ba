#include "runtime/idle_turn.hpp"

#include <functional>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvane {

namespace asio = boost::asio;

namespace {

using IdleWaiters = std::vector<std::move_only_function<void()>>;

// The waiters of the loop this thread runs, if it runs one.
thread_local IdleWaiters* this_thread_waiters = nullptr;

// True when some waiter ran (and may have queued handlers).
bool run_idle_turn(IdleWaiters& waiters) {
  if (waiters.empty()) return false;
  IdleWaiters due;
  due.swap(waiters);
  for (auto& waiter : due) waiter();
  return true;
}

}  // namespace

void run_with_idle_turns(asio::io_context& context, std::chrono::milliseconds quiet) {
  IdleWaiters waiters;
  this_thread_waiters = &waiters;
  struct Forget {
    ~Forget() { this_thread_waiters = nullptr; }
  } forget;
  while (!context.stopped()) {
    std::size_t ran = 0;
    while (ran < kHandlersPerIdleTurn && context.poll_one() > 0) ++ran;
    if (run_idle_turn(waiters) || ran == kHandlersPerIdleTurn) continue;
    // Nothing ready and nobody waiting for idleness: sleep until the next event.
    if (run_one_releasing_when_quiet(context, quiet) == 0) break;
  }
}

asio::awaitable<void> next_idle_turn() {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [](auto handler) {
        // Resumed through its own executor: the waiter runs between handlers, outside any strand.
        if (this_thread_waiters) {
          this_thread_waiters->push_back([h = std::move(handler)]() mutable { asio::post(std::move(h)); });
        } else {
          asio::post(std::move(handler));
        }
      },
      asio::use_awaitable);
}

}  // namespace korvane
