/*
 * Starts coroutines whose outcome ends in a log line instead of reaching the spawner. Both spawn
 * functions pass the task's exception to log_task_end. An abortable task also shares a State
 * between its handle and its completion handler: abort() emits the cancellation signal through it,
 * and the handler marks it finished.
 */
#include "runtime/spawn.hpp"

#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

namespace korvane {

namespace {

void log_task_end(const std::string& what, std::exception_ptr error) {
  // A null pointer means the task returned normally.
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    // An aborted task ends with operation_aborted; that is its normal way out.
    if (e.code() == boost::asio::error::operation_aborted) return;
    spdlog::error("task {} failed: {}", what, e.what());
  } catch (const std::exception& e) {
    spdlog::error("task {} failed: {}", what, e.what());
  } catch (...) {
    spdlog::error("task {} failed with an unknown error", what);
  }
}

}  // namespace

void spawn_detached(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                    std::string what) {
  boost::asio::co_spawn(executor, std::move(task),
                        [what = std::move(what)](std::exception_ptr error) { log_task_end(what, error); });
}

// Touched on the loop only: abort() goes there first.
struct TaskHandle::State {
  explicit State(boost::asio::any_io_executor e) : executor(std::move(e)) {}
  boost::asio::any_io_executor executor;
  boost::asio::cancellation_signal signal;
  bool finished = false;
};

void TaskHandle::abort() const {
  if (!state_) return;
  // At once on the loop, so the task cannot resume in between; posted from any other thread.
  boost::asio::dispatch(state_->executor, [state = state_] {
    // Checked here, on the executor, since the task may have ended between the call to abort() and
    // this step. Terminal is the cancellation type that a co_spawn coroutine accepts by default.
    if (!state->finished) state->signal.emit(boost::asio::cancellation_type::terminal);
  });
}

// An empty handle counts as finished. The flag is a plain bool without a lock, hence the rule to
// ask on the loop.
bool TaskHandle::finished() const { return !state_ || state_->finished; }

TaskHandle spawn_abortable(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                           std::string what) {
  auto state = std::make_shared<TaskHandle::State>(executor);
  // The completion handler holds its own reference to the state, so the signal outlives the
  // running task even when its handle is dropped.
  boost::asio::co_spawn(state->executor, std::move(task),
                        boost::asio::bind_cancellation_slot(
                            state->signal.slot(), [state, what = std::move(what)](std::exception_ptr error) {
                              state->finished = true;
                              log_task_end(what, error);
                            }));
  return TaskHandle(state);
}

}  // namespace korvane
