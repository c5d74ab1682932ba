#pragma once
// How many stream resets of a kind an HTTP/2 client may send: a burst at once, then a steady rate
// (a token bucket). Only resets that cost the server work it then throws away are counted, so a
// client that resets the streams it has finished with is never held to it.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace korvane {

class ResetBudget {
 public:
  using Clock = std::chrono::steady_clock;

  ResetBudget(std::uint32_t burst, std::uint32_t per_second)
      : burst_(burst), per_second_(per_second), tokens_(burst), refilled_(Clock::now()) {}

  // Takes one reset from the budget; false once it is spent.
  bool take(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - refilled_).count();
    if (seconds > 0) {
      tokens_ = std::min<double>(burst_, tokens_ + seconds * per_second_);
      refilled_ = now;
    }
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  std::uint32_t burst_;
  std::uint32_t per_second_;
  double tokens_;
  Clock::time_point refilled_;
};

}  // namespace korvane
