#include "runtime/compute_pool.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/signal_stack.hpp"
#include "runtime/memory_release.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

class ComputePool {
 public:
  ComputePool() : guard_(asio::make_work_guard(context_)) {
    // Each thread gives back what its work freed once no work has come for a moment.
    for (unsigned i = 0; i < compute_threads(); ++i) {
      start_thread([this] {
        while (run_one_releasing_when_quiet(context_) > 0) {
        }
      }).detach();
    }
  }
  void post(std::move_only_function<void()> work) { asio::post(context_, std::move(work)); }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

// Never destroyed: its threads run until the process ends, and work still queued at the end is
// dropped with the process.
ComputePool* compute_pool() {
  static ComputePool* pool = []() -> ComputePool* {
    try {
      return new ComputePool();
    } catch (const std::system_error&) {
      return nullptr;
    }
  }();
  return pool;
}

}  // namespace

unsigned compute_threads() {
  // Asked of the system once: each asking reads a file of /sys.
  static const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 5u) - 1;
  return threads;
}

bool post_compute(std::move_only_function<void()> work) {
  ComputePool* pool = compute_pool();
  if (pool == nullptr) return false;
  pool->post(std::move(work));
  return true;
}

}  // namespace korvane
