/*
 * Keeps one process-wide deadline that callers can only move later, so overlapping windows merge
 * into the longest.
 */
#include "runtime/awake_window.hpp"

#include <atomic>
#include <cstdint>

namespace korvane {

namespace {

// The end of the open window, as steady-clock ticks.
std::atomic<std::int64_t> awake_until{0};

}  // namespace

void keep_loop_awake_for(std::chrono::steady_clock::duration window) {
  const std::int64_t until = (std::chrono::steady_clock::now() + window).time_since_epoch().count();
  std::int64_t seen = awake_until.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so a later deadline stored meanwhile by another thread ends
  // the loop and stands.
  while (seen < until && !awake_until.compare_exchange_weak(seen, until, std::memory_order_relaxed)) {
  }
}

bool loop_kept_awake(std::chrono::steady_clock::time_point now) {
  return now.time_since_epoch().count() < awake_until.load(std::memory_order_relaxed);
}

}  // namespace korvane
