#pragma once
// Keeping the event loop awake for a moment. On a virtual machine a thread that sleeps in the
// kernel takes 0.1–0.3 ms to run again when bytes arrive for it, more than a proxied call's own
// work; a loop that polls for them instead loses none of that. Whoever expects bytes soon (the
// answer to a request just passed on, a client's next request) keeps the loop polling for a short
// window; past its end the loop sleeps as usual, so an idle program never spins.
#include <chrono>

namespace korvane {

// Keeps this process's single-threaded event loops polling until `window` from now, unless an
// earlier call asked for longer. Meant for the loop's own handlers: a loop asleep already
// notices the window at its next event.
void keep_loop_awake_for(std::chrono::steady_clock::duration window);

// Opens a window when made and another when dropped: around work that awaits bytes and whose end
// is followed by more bytes (a request served, the client's next one).
class LoopAwakeAround {
 public:
  explicit LoopAwakeAround(std::chrono::steady_clock::duration window) : window_(window) {
    keep_loop_awake_for(window_);
  }
  ~LoopAwakeAround() { keep_loop_awake_for(window_); }
  LoopAwakeAround(const LoopAwakeAround&) = delete;
  LoopAwakeAround& operator=(const LoopAwakeAround&) = delete;

 private:
  std::chrono::steady_clock::duration window_;
};

// True while a window asked for is open.
bool loop_kept_awake(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace korvane
