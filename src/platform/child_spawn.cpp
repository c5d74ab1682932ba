#include "platform/child_spawn.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/child_start.hpp"
#include "platform/signal_stack.hpp"

namespace korvane {
namespace {

struct SpawnJob {
  const ChildSpawn* spawn;
  const std::function<void(pid_t)>* started;
  std::expected<pid_t, int> result = std::unexpected(0);
  bool done = false;
};

// The one thread that starts children. It is never joined and its state never destroyed: it
// lives until the process ends, and so do the children it started.
class ChildSpawner {
 public:
  std::expected<pid_t, int> run(const ChildSpawn& spawn, const std::function<void(pid_t)>& started) {
    std::lock_guard one_at_a_time(callers_);
    if (!running_) {
      if (const int error = launch(); error != 0) return std::unexpected(error);
    }
    SpawnJob job{&spawn, &started};
    std::unique_lock lock(mutex_);
    job_ = &job;
    wake_.notify_one();
    finished_.wait(lock, [&] { return job.done; });
    return job.result;
  }

 private:
  int launch() {
    try {
      start_thread([this] { serve(); }).detach();
    } catch (const std::system_error& error) {
      return error.code().value();  // tried again at the next start
    }
    running_ = true;
    return 0;
  }

  void serve() {
    std::optional<ChildStack> stack;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return job_ != nullptr; });
      SpawnJob& job = *job_;
      job_ = nullptr;
      lock.unlock();
      if (!stack) {
        if (auto made = make_child_stack()) {
          stack = *made;
        } else {
          job.result = std::unexpected(made.error());
        }
      }
      if (stack) job.result = start_child(*job.spawn, *stack, *job.started);
      lock.lock();
      job.done = true;
      finished_.notify_all();
    }
  }

  std::mutex callers_;  // one start at a time
  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  SpawnJob* job_ = nullptr;
};

}  // namespace

std::expected<pid_t, int> spawn_child(const ChildSpawn& spawn, const std::function<void(pid_t)>& started) {
  static ChildSpawner& spawner = *new ChildSpawner;
  return spawner.run(spawn, started);
}

}  // namespace korvane
