#pragma once
// spdlog's side of the log: our JSON line formatter and a sink that hands finished lines to
// one writer thread through a bounded queue that drops new lines when full.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include "telemetry/log_files.hpp"
#include "telemetry/logging.hpp"

namespace korvane {

class JsonLineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

class NonBlockingLineSink final : public spdlog::sinks::sink {
 public:
  // A null writer discards every line (no file could be opened).
  NonBlockingLineSink(std::unique_ptr<LogLineWriter> writer, LogClock clock, std::size_t capacity);
  ~NonBlockingLineSink() override;

  // Formats on the calling thread, then queues the line or drops it; never waits for the file.
  void log(const spdlog::details::log_msg& msg) override;
  // Waits until every line queued before the call has been written and flushed.
  void flush() override;
  // The line format is ours; spdlog patterns do not apply.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  void stop();
  std::size_t dropped() const;
  bool has_writer() const { return writer_ != nullptr; }

 private:
  void run();

  std::unique_ptr<LogLineWriter> writer_;
  LogClock clock_;
  std::size_t capacity_;
  JsonLineFormatter formatter_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::deque<std::string> queue_;
  std::size_t queued_total_ = 0;
  std::size_t written_total_ = 0;
  std::size_t dropped_ = 0;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace korvane
