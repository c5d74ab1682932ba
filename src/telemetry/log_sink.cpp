/*
 * Formats spdlog messages on the logging thread and passes the finished lines through a bounded
 * queue to one writer thread. The mutex guards the queue, the counters and the two flags; wake_
 * rouses the writer, and written_ rouses callers of flush and is signalled after each batch.
 * Stopping lets the writer drain the queue before it is joined.
 */
#include "telemetry/log_sink.hpp"

#include "platform/signal_stack.hpp"
#include "telemetry/log_line.hpp"

namespace korvane {
namespace {

LogLevel from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return LogLevel::Trace;
    case spdlog::level::debug: return LogLevel::Debug;
    case spdlog::level::info: return LogLevel::Info;
    case spdlog::level::warn: return LogLevel::Warn;
    // Critical has no level of its own here and is written as an error.
    default: return LogLevel::Error;
  }
}

}  // namespace

void JsonLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
  const LogEventView event{
      .time = msg.time,
      .level = from_spdlog(msg.level),
      .target = target.empty() ? kDefaultLogTarget : target,
      .message = std::string_view(msg.payload.data(), msg.payload.size()),
      .fields = thread_event_fields(),
      .spans = &thread_log_spans(),
  };
  const std::string line = format_log_line(event);
  dest.append(line.data(), line.data() + line.size());
}

std::unique_ptr<spdlog::formatter> JsonLineFormatter::clone() const {
  return std::make_unique<JsonLineFormatter>();
}

NonBlockingLineSink::NonBlockingLineSink(std::unique_ptr<LogLineWriter> writer, LogClock clock,
                                         std::size_t capacity)
    : writer_(std::move(writer)), clock_(std::move(clock)), capacity_(capacity) {
  if (writer_ != nullptr) {
    thread_ = start_thread([this] { run(); });
  } else {
    finished_ = true;
  }
}

NonBlockingLineSink::~NonBlockingLineSink() { stop(); }

void NonBlockingLineSink::log(const spdlog::details::log_msg& msg) {
  if (writer_ == nullptr) return;
  spdlog::details::log_msg stamped = msg;
  // The injected clock replaces spdlog's own time, so a test's clock decides the timestamp.
  stamped.time = clock_();
  spdlog::memory_buf_t buffer;
  formatter_.format(stamped, buffer);
  {
    std::lock_guard lock(mutex_);
    // The limit counts waiting lines only, not the batch the writer has already taken. A dropped
    // line stays out of queued_total_, otherwise flush would wait for a line that is never
    // written.
    if (stopping_ || queue_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    queue_.emplace_back(buffer.data(), buffer.size());
    ++queued_total_;
  }
  wake_.notify_one();
}

void NonBlockingLineSink::flush() {
  std::unique_lock lock(mutex_);
  // Fixing the target now keeps later lines from prolonging the wait: with 5 queued and 3 written,
  // it returns once 5 are written.
  const std::size_t target = queued_total_;
  written_.wait(lock, [&] { return written_total_ >= target || finished_; });
}

void NonBlockingLineSink::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without holding the mutex, because run needs it to finish draining.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  written_.notify_all();
}

std::size_t NonBlockingLineSink::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void NonBlockingLineSink::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Leaving only on an empty queue means lines accepted before the stop are still written.
    if (queue_.empty() && stopping_) break;
    std::deque<std::string> batch;
    // Taking the whole queue at once lets the file be written without the lock, so loggers do not
    // wait for the disk.
    batch.swap(queue_);
    lock.unlock();
    for (const auto& line : batch) writer_->write(line);
    writer_->flush();
    lock.lock();
    // Counted only after the writer's flush, which is what flush promises its callers.
    written_total_ += batch.size();
    written_.notify_all();
  }
}

}  // namespace korvane
