#pragma once
// Jobs run one at a time in the order they were handed in, on a thread of the worker's own, so
// that work nobody waits for (the flow log's texts and token counts) leaves the thread that
// answers. A caller that needs every earlier job done (a reader of what the jobs produce) runs
// the ones still queued itself, in the same order, instead of waiting for the thread.
//
// A job handed in wakes the thread if it waits; once no job has come for a moment, the thread
// gives back the memory its jobs freed (memory_release.hpp) and waits until the next one.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace korvane {

class SerialWorker {
 public:
  using Job = std::move_only_function<void()>;

  SerialWorker() = default;
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;
  // Runs what is still queued, then ends the thread. A job must not own the worker: it cannot
  // end its own thread.
  ~SerialWorker();

  // Runs what is queued and ends the thread, once what the jobs hand their results to is about
  // to go (the runtime they post to). Later jobs are run by settle or the destructor.
  void stop();
  // Queues the job; the thread starts with the first one.
  void submit(Job job);
  // Runs every queued job and then `after`, with no job of the thread in between.
  void settle(const std::function<void()>& after = {}) const;

 private:
  void run();
  void run_queued_locked() const;  // with running_ held

  mutable std::mutex queue_mutex_;  // guards jobs_, stopping_ and thread_
  mutable std::deque<Job> jobs_;
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread thread_;
  // Held while jobs run, by the thread or by a settling caller: one job at a time, in order.
  mutable std::mutex running_;
};

}  // namespace korvane
