#pragma once
// Work handed to the GTK main thread from any thread, run in the order it was posted.
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace korvane {

class MainThreadQueue {
 public:
  void post(std::function<void()> work);
  // The same once `delay` has passed; work posted meanwhile may run before it.
  void post_after(std::chrono::milliseconds delay, std::function<void()> work);

 private:
  static int drain(void* self);  // a GSourceFunc
  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
  bool scheduled_ = false;
};

}  // namespace korvane
