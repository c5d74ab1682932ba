/*
 * Gathers closures under a mutex and runs them in batches from a GLib idle source, while delayed
 * work gets a timeout source of its own.
 */
#include "shell/main_thread_queue.hpp"

#include <glib.h>

namespace korvane {

void MainThreadQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(work));
  // Three posts before the source fires add one source, and drain runs all three. It holds a bare
  // pointer, so the queue must outlive it.
  if (scheduled_) return;
  scheduled_ = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadQueue::drain, this, nullptr);
}

void MainThreadQueue::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  if (delay <= std::chrono::milliseconds(0)) {
    post(std::move(work));
    return;
  }
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int MainThreadQueue::drain(void* self) {
  auto& queue = *static_cast<MainThreadQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    // The flag is cleared together with the swap, and the work runs unlocked, so work that posts
    // again starts a new batch.
    std::lock_guard lock(queue.mutex_);
    batch.swap(queue.pending_);
    queue.scheduled_ = false;
  }
  for (auto& work : batch) work();
  return G_SOURCE_REMOVE;
}

}  // namespace korvane
