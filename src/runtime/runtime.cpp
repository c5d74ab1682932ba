#include "runtime/runtime.hpp"

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/signal_stack.hpp"
#include "runtime/idle_turn.hpp"

namespace korvane {

struct Runtime::Impl {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
  std::vector<std::thread> threads;
};

Runtime::Runtime(unsigned threads) : impl_(std::make_unique<Impl>()) {
  if (threads == 0) threads = 1;
  // One thread knows when its loop has nothing ready; on a pool another thread may be busy.
  if (threads == 1) {
    impl_->threads.push_back(start_thread([context = &impl_->context] { run_with_idle_turns(*context); }));
    return;
  }
  for (unsigned i = 0; i < threads; ++i) {
    impl_->threads.push_back(start_thread([context = &impl_->context] { context->run(); }));
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  stop();
  for (auto& thread : impl_->threads) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    else if (thread.joinable()) thread.detach();
  }
}

boost::asio::any_io_executor Runtime::executor() const { return impl_->context.get_executor(); }

void Runtime::stop() {
  impl_->work.reset();
  impl_->context.stop();
}

}  // namespace korvane
