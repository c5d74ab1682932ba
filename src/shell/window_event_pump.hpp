#pragma once
// Window events on their way into the page, one script at a time: what is emitted while the page
// runs a script, and for a frame after it, gathers and goes as one list in the next. A flood then
// costs the page a script a frame instead of one per event, and a command's answer never waits
// behind more than one round. An event with a key replaces the one with that key still gathered.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/window_event.hpp"

namespace korvane {

struct WindowEventPacing {
  // Keeps one script short enough for the page to run within a frame.
  std::size_t max_events_per_script = 1000;
  // After a round the page gets a frame to itself: to draw, and to take input and answers.
  std::chrono::milliseconds round_spacing{16};
};

class WindowEventPump {
 public:
  // Runs the script in the page, then calls `done` (also when the page could not run it).
  using RunScript = std::function<void(std::string script, std::function<void()> done)>;
  // Hands work to the thread the scripts are run on, to run once `delay` has passed.
  using Post = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;

  WindowEventPump(Post post, RunScript run, WindowEventPacing pacing = {});

  // From any thread; events leave in the order they were pushed.
  void push(WindowEvent event);
  // From any thread: runs `work` on the scripts' thread right after every event pushed before it
  // has been handed to the page, at once, whether or not a round is still running. A command's
  // answer goes this way, so it never overtakes the events its command emitted.
  void after_events(std::function<void()> work);

 private:
  void send_next();  // on the scripts' thread
  std::vector<WindowEvent> take_round_locked();

  Post post_;
  RunScript run_;
  WindowEventPacing pacing_;
  std::mutex mutex_;
  std::list<WindowEvent> gathered_;
  std::unordered_map<std::string, std::list<WindowEvent>::iterator> gathered_by_key_;
  bool sending_ = false;  // a round is posted or its script is running
};

}  // namespace korvane
