/*
 * Runs one io_context on one thread from construction until shutdown. The work guard keeps run()
 * from returning while nothing is queued. shutdown() drops the guard and stops the context before
 * it waits for the thread, since otherwise the join would never end.
 */
#include "runtime/runtime.hpp"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/signal_stack.hpp"
#include "runtime/memory_release.hpp"

namespace korvane {

struct Runtime::Impl {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
  std::thread thread;
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {
  if (releases_freed_memory()) boost::asio::co_spawn(impl_->context, release_when_loop_quiet(), boost::asio::detached);
  impl_->thread = start_thread([context = &impl_->context] { context->run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  stop();
  auto& thread = impl_->thread;
  // An earlier call already joined or detached, so the destructor may follow an explicit
  // shutdown().
  if (!thread.joinable()) return;
  // A thread cannot join itself, so a call made on the loop's own thread detaches.
  if (thread.get_id() != std::this_thread::get_id()) {
    thread.join();
  } else {
    thread.detach();
  }
}

boost::asio::any_io_executor Runtime::executor() const { return impl_->context.get_executor(); }

void Runtime::stop() {
  impl_->work.reset();
  impl_->context.stop();
}

}  // namespace korvane
