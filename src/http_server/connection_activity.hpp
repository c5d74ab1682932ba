#pragma once
// What a connection tells its listener about itself: whether a request (an HTTP/2 stream) is in
// progress and, when none is, since when. At its connection bound the listener closes the
// connection idle the longest to make room for a new one. A connection that is being ended (a
// refusal, a GOAWAY) counts as idle since ever: it is the first to go.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace korvane {

class ConnectionActivity {
 public:
  using Clock = std::chrono::steady_clock;

  // A connection starts idle: it has sent nothing yet.
  ConnectionActivity() { idle(); }

  // A request is in progress: the connection is not closed to make room.
  void busy() { set(kBusy); }
  // Nothing is in progress from now on.
  void idle() { set(std::max<std::int64_t>(Clock::now().time_since_epoch().count(), kClosing + 1)); }
  // Nothing is in progress and the connection is on its way out.
  void closing() { set(kClosing); }

  // Since when the connection is idle (the earlier, the sooner it goes); none while a request is
  // in progress or once it was claimed.
  std::optional<std::int64_t> idle_since() const {
    if (state_ < kClosing) return std::nullopt;
    return state_;
  }
  // Takes the connection for closing while it is idle. Once claimed, it stays claimed.
  void claim() { state_ = kClaimed; }

 private:
  static constexpr std::int64_t kClaimed = -2;
  static constexpr std::int64_t kBusy = -1;
  static constexpr std::int64_t kClosing = 0;

  void set(std::int64_t state) {
    if (state_ != kClaimed) state_ = state;
  }

  std::int64_t state_ = kBusy;
};

}  // namespace korvane
