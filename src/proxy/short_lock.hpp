#pragma once
// A value behind its own blocking mutex, reached only through a callback that runs under the lock.
// The proxy's shared state keeps every member in one of these so that no caller can hold two
// members' locks at once by accident: a lock taken while this thread already holds one is counted
// (and stops a debug build), which the tests watch.
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace korvane {

// How often a short lock was taken, or an asynchronous proxy lock awaited, while the same thread
// already held a short lock. Always 0 in a correct program.
std::uint64_t nested_short_lock_count();

namespace detail {

// True while this thread holds a short lock.
bool short_lock_held_here();
void note_nested_short_lock();

class ShortLockMark {
 public:
  ShortLockMark();
  ~ShortLockMark();
  ShortLockMark(const ShortLockMark&) = delete;
  ShortLockMark& operator=(const ShortLockMark&) = delete;
};

}  // namespace detail

template <class T>
class ShortLock {
 public:
  ShortLock() = default;
  explicit ShortLock(T value) : value_(std::move(value)) {}
  ShortLock(const ShortLock&) = delete;
  ShortLock& operator=(const ShortLock&) = delete;

  // Runs `f` with the value under the lock. `f` copies or replaces; it must not wait, call out of
  // the proxy or return a reference into the value.
  template <class F>
  decltype(auto) with(F&& f) {
    detail::ShortLockMark mark;
    std::lock_guard lock(mutex_);
    return std::invoke(std::forward<F>(f), value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    detail::ShortLockMark mark;
    std::lock_guard lock(mutex_);
    return std::invoke(std::forward<F>(f), std::as_const(value_));
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace korvane
