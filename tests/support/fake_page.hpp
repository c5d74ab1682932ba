#pragma once
// A page behind a WindowEventPump: keeps every script it is handed, read back as the events it
// carries ("name payload" each), and runs it when the test says so; the work the pump posts to
// its thread waits in a queue the test runs, as the window's main loop would, and the delay asked
// for each is noted instead of waited.
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/window_event_pump.hpp"

namespace korvane::testing {

class FakePage {
 public:
  WindowEventPump::Post post() {
    return [this](std::chrono::milliseconds delay, std::function<void()> work) {
      std::lock_guard lock(mutex_);
      delays_.push_back(delay);
      posted_.push_back(std::move(work));
    };
  }

  WindowEventPump::RunScript run_script() {
    return [this](std::string script, std::function<void()> done) {
      std::lock_guard lock(mutex_);
      scripts_.push_back(events_of(script));
      if (run_at_once_)
        posted_.push_back(std::move(done));
      else
        running_.push_back(std::move(done));
    };
  }

  // From here on each script is run as soon as it is handed over.
  void run_scripts_at_once() {
    std::lock_guard lock(mutex_);
    run_at_once_ = true;
    for (auto& done : running_) posted_.push_back(std::move(done));
    running_.clear();
  }

  // The oldest script handed over and not yet run has run.
  void finish_script() {
    std::lock_guard lock(mutex_);
    if (running_.empty()) return;
    posted_.push_back(std::move(running_.front()));
    running_.pop_front();
  }

  // Runs the posted work, and the work it posts, until there is none.
  void run_posted() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        work = std::move(posted_.front());
        posted_.pop_front();
      }
      work();
    }
  }

  std::vector<std::vector<std::string>> scripts() {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

  std::vector<std::chrono::milliseconds> delays() {
    std::lock_guard lock(mutex_);
    return delays_;
  }

 private:
  static std::vector<std::string> events_of(std::string_view script) {
    constexpr std::string_view head = "window.__KORVANE__&&window.__KORVANE__.__emitBatch(";
    constexpr std::string_view tail = ");";
    if (!script.starts_with(head) || !script.ends_with(tail)) return {"unexpected script: " + std::string(script)};
    script.remove_prefix(head.size());
    script.remove_suffix(tail.size());
    std::vector<std::string> events;
    for (const auto& pair : nlohmann::ordered_json::parse(script))
      events.push_back(pair.at(0).get<std::string>() + " " + pair.at(1).dump());
    return events;
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::deque<std::function<void()>> running_;
  std::vector<std::vector<std::string>> scripts_;
  std::vector<std::chrono::milliseconds> delays_;
  bool run_at_once_ = false;
};

}  // namespace korvane::testing
