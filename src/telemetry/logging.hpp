#pragma once
// The diagnostic log: JSON lines in daily files under "logs", written by one writer thread so
// that logging never blocks a command or a runtime task. The files are written unredacted.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_types.hpp"

namespace korvane {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

// The target of events logged through spdlog's default logger without a target of their own.
inline constexpr std::string_view kDefaultLogTarget = "mcp_korvane";

using LogClock = std::function<std::chrono::system_clock::time_point()>;

// A log file that reaches this size goes on in a new file (of those kept, see log_files.hpp).
inline constexpr std::uint64_t kDefaultMaxLogFileBytes = 10 * 1024 * 1024;

struct LoggingOptions {
  // Stamps each line and picks the day's file; tests inject one to cross midnight.
  LogClock clock = [] { return std::chrono::system_clock::now(); };
  // Lines waiting for the writer thread; further lines are dropped, the caller never waits.
  std::size_t queue_capacity = 128'000;
  std::uint64_t max_file_bytes = kDefaultMaxLogFileBytes;
  // No value: read the filter from the environment ("info" when unset or unparsable).
  std::optional<std::string> filter_expression;
};

class LogPipeline;

// Keeps the writer thread alive. Releasing it writes out what is queued, stops the thread and
// stops routing the process's log events to it.
class LogGuard {
 public:
  LogGuard() = default;
  explicit LogGuard(std::shared_ptr<LogPipeline> pipeline);
  LogGuard(LogGuard&&) noexcept = default;
  LogGuard& operator=(LogGuard&&) noexcept;
  ~LogGuard();
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;

  // Blocks until every line queued so far is in the file.
  void flush() const;
  // Lines dropped because the queue was full.
  std::size_t dropped_lines() const;
  // False when neither the daily files nor their fallback could be opened.
  bool writes_files() const;

 private:
  std::shared_ptr<LogPipeline> pipeline_;
};

// Sets up the log files in "<data_dir>/logs" and installs them as the process's log
// destination (also spdlog's default logger). When a destination is already installed the
// first one stays. Never fails: without a usable file the process logs nowhere.
LogGuard init_logging(const std::filesystem::path& data_dir, LoggingOptions options = {});

// One event. `target` is the module path of the code that logs ("mcp_korvane::proxy");
// `fields` are the event's own members, written after "message" in their given order.
void log_event(LogLevel level, std::string_view target, std::string_view message,
               const OrderedJson& fields = OrderedJson::object());

// Enters a span on this thread for the guard's lifetime: events logged meanwhile carry it as
// "span" and in "spans". Spans belong to a thread; a coroutine that may move between threads
// should not hold one across a suspension.
class LogSpan {
 public:
  explicit LogSpan(std::string name, OrderedJson fields = OrderedJson::object());
  ~LogSpan();
  LogSpan(const LogSpan&) = delete;
  LogSpan& operator=(const LogSpan&) = delete;
};

}  // namespace korvane
