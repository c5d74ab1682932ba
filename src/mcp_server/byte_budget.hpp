#pragma once
// Bytes that many holders share against one limit: what the sessions of a server hold for
// clients that have not taken it yet. Thread-safe.
#include <atomic>
#include <cstddef>

namespace korvane {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Whether a holder that has `held` bytes may take `bytes` more, and if so takes them. Its
  // first piece always goes, whatever its size, so one large message is never refused; every
  // later one only while it stays under `own_limit` and the shared limit.
  bool admit(std::size_t held, std::size_t bytes, std::size_t own_limit);
  // Takes `bytes` whatever the limit (what must go out at once: a stream's replay).
  void take(std::size_t bytes);
  void give_back(std::size_t bytes);

  std::size_t limit() const { return limit_; }
  std::size_t used() const { return used_.load(); }
  // The most that was ever taken at once.
  std::size_t peak() const { return peak_.load(); }

 private:
  void note(std::size_t now);

  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
  std::atomic<std::size_t> peak_{0};
};

}  // namespace korvane
