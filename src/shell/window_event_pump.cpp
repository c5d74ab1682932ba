#include "shell/window_event_pump.hpp"

#include <iterator>
#include <vector>

#include "shell/bridge_message.hpp"

namespace korvane {

WindowEventPump::WindowEventPump(Post post, RunScript run, WindowEventPacing pacing)
    : post_(std::move(post)), run_(std::move(run)), pacing_(pacing) {}

void WindowEventPump::push(WindowEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (!event.latest_key.empty()) {
      // The newest goes where the page sees it after everything emitted before it.
      auto [slot, fresh] = gathered_by_key_.try_emplace(event.latest_key);
      if (!fresh) gathered_.erase(slot->second);
      gathered_.push_back(std::move(event));
      slot->second = std::prev(gathered_.end());
    } else {
      gathered_.push_back(std::move(event));
    }
    if (sending_) return;
    sending_ = true;
  }
  post_(std::chrono::milliseconds(0), [this] { send_next(); });
}

std::vector<WindowEvent> WindowEventPump::take_round_locked() {
  std::vector<WindowEvent> round;
  while (!gathered_.empty() && round.size() < pacing_.max_events_per_script) {
    if (!gathered_.front().latest_key.empty()) gathered_by_key_.erase(gathered_.front().latest_key);
    round.push_back(std::move(gathered_.front()));
    gathered_.pop_front();
  }
  return round;
}

void WindowEventPump::send_next() {
  std::vector<WindowEvent> round;
  {
    std::lock_guard lock(mutex_);
    round = take_round_locked();
    if (round.empty()) {
      sending_ = false;
      return;
    }
  }
  run_(events_delivery_script(round), [this] { post_(pacing_.round_spacing, [this] { send_next(); }); });
}

void WindowEventPump::after_events(std::function<void()> work) {
  post_(std::chrono::milliseconds(0), [this, work = std::move(work)] {
    // The page runs scripts and answers in the order they are handed over, so these go ahead
    // of the work without waiting for the round in flight; that round's own end paces the rest.
    for (;;) {
      std::vector<WindowEvent> round;
      {
        std::lock_guard lock(mutex_);
        round = take_round_locked();
      }
      if (round.empty()) break;
      run_(events_delivery_script(round), [] {});
    }
    work();
  });
}

}  // namespace korvane
