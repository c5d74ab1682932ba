#include "runtime/serial_worker.hpp"

#include <exception>

#include <spdlog/spdlog.h>

#include "platform/signal_stack.hpp"
#include "runtime/memory_release.hpp"

namespace korvane {

SerialWorker::~SerialWorker() {
  stop();
  settle();
}

void SerialWorker::stop() {
  std::thread ending;
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
    ending.swap(thread_);
  }
  wake_.notify_one();
  // The thread runs what is queued before it ends.
  if (ending.joinable()) ending.join();
}

void SerialWorker::submit(Job job) {
  {
    std::lock_guard lock(queue_mutex_);
    jobs_.push_back(std::move(job));
    if (!thread_.joinable() && !stopping_) thread_ = start_thread([this] { run(); });
  }
  wake_.notify_one();
}

void SerialWorker::settle(const std::function<void()>& after) const {
  std::lock_guard running(running_);
  run_queued_locked();
  if (after) after();
}

void SerialWorker::run_queued_locked() const {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(queue_mutex_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job that fails loses only its own work; the ones after it still run.
    try {
      job();
    } catch (const std::exception& failure) {
      spdlog::error("a queued job failed: {}", failure.what());
    } catch (...) {
      spdlog::error("a queued job failed with an unknown error");
    }
  }
}

void SerialWorker::run() {
  const auto has_work = [this] { return stopping_ || !jobs_.empty(); };
  for (;;) {
    {
      std::unique_lock lock(queue_mutex_);
      if (!wake_.wait_for(lock, kQuietBeforeRelease, has_work)) {
        // Quiet after the last jobs: what they freed goes back, unlocked so that a submitter
        // does not wait for it.
        lock.unlock();
        release_freed_memory();
        lock.lock();
        wake_.wait(lock, has_work);
      }
      if (jobs_.empty()) return;  // stopping, and nothing left
    }
    settle();
  }
}

}  // namespace korvane
