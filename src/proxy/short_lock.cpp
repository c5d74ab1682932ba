/*
 * Counts the short locks each thread holds and, across all threads, how often one was requested
 * while another was held.
 */
#include "proxy/short_lock.hpp"

#include <atomic>
#include <cassert>

namespace korvane {
namespace {

thread_local int held_here = 0;
std::atomic<std::uint64_t> nested_count{0};

}  // namespace

std::uint64_t nested_short_lock_count() { return nested_count.load(); }

namespace detail {

bool short_lock_held_here() { return held_here > 0; }

void note_nested_short_lock() {
  nested_count.fetch_add(1);
  assert(!"a proxy lock was taken while another one was held");
}

ShortLockMark::ShortLockMark() {
  // Runs before ShortLock blocks on its mutex, so a nested request is counted even if it then
  // deadlocks.
  if (held_here > 0) note_nested_short_lock();
  ++held_here;
}

ShortLockMark::~ShortLockMark() { --held_here; }

}  // namespace detail
}  // namespace korvane
