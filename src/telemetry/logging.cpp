/*
 * Routes the process's log events to one installed pipeline of a filter and a queueing sink.
 * init_logging builds the pipeline and installs it in the registry; log_event then fetches a
 * logger for its target, whose level was set from the filter, and that logger writes to the shared
 * sink. spdlog's default logger is pointed at the same sink. The returned guard undoes this, first
 * cutting the routing and then stopping the writer.
 */
#include "telemetry/logging.hpp"

#include <map>
#include <shared_mutex>
#include <system_error>

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include "telemetry/log_filter.hpp"
#include "telemetry/log_line.hpp"
#include "telemetry/log_sink.hpp"

namespace korvane {
namespace {

spdlog::level::level_enum spdlog_level(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return spdlog::level::trace;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

// Owned jointly by its guard and, while installed, the registry. Each logger shares ownership of
// the sink, so one fetched just before uninstall can still be used; if the sink has a writer,
// lines that arrive after its stop are counted as dropped.
class LogPipeline {
 public:
  LogPipeline(std::shared_ptr<NonBlockingLineSink> sink, LogFilter filter)
      : sink_(std::move(sink)), filter_(std::move(filter)) {}

  std::shared_ptr<spdlog::logger> make_logger(std::string_view target) const {
    auto logger = std::make_shared<spdlog::logger>(std::string(target), sink_);
    // The filter is consulted once per logger; after that a level check is a plain comparison.
    logger->set_level(level_for(target));
    return logger;
  }

  spdlog::level::level_enum level_for(std::string_view target) const {
    auto lowest = filter_.threshold(target);
    // No threshold means the target is switched off.
    return lowest ? spdlog_level(*lowest) : spdlog::level::off;
  }

  NonBlockingLineSink& sink() const { return *sink_; }
  const std::shared_ptr<NonBlockingLineSink>& shared_sink() const { return sink_; }

 private:
  std::shared_ptr<NonBlockingLineSink> sink_;
  LogFilter filter_;
};

namespace {

// The installed destination and one spdlog logger per target, made on first use.
struct LogRegistry {
  // Guards both members below; lookups share it, while creating a logger, installing and
  // uninstalling take it exclusively.
  std::shared_mutex mutex;
  std::shared_ptr<LogPipeline> active;
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

LogRegistry& registry() {
  static LogRegistry instance;
  return instance;
}

// spdlog's default logger, behind spdlog::info and its kin. spdlog hands every thread that logs
// a bare pointer to it, so it is put in place once, before main and so before any thread of ours
// exists, and never replaced or freed: what init_logging and its guard change is only where it
// writes (under its sink's lock) and its level (atomic). Until a destination is installed it
// writes nowhere, as log_event does.
struct DefaultLogger {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> destination = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::logger> logger =
      std::make_shared<spdlog::logger>(std::string(kDefaultLogTarget), destination);

  DefaultLogger() {
    logger->set_level(spdlog::level::off);
    spdlog::set_default_logger(logger);
  }
  void write_to(std::shared_ptr<spdlog::sinks::sink> sink, spdlog::level::level_enum lowest) {
    // The sink goes in before the level opens, so no event passes while there is nowhere to write
    // it; write_nowhere goes the other way round.
    destination->set_sinks({std::move(sink)});
    logger->set_level(lowest);
  }
  void write_nowhere() {
    logger->set_level(spdlog::level::off);
    destination->set_sinks({});
  }
};

DefaultLogger& default_logger() {
  static DefaultLogger* const instance = new DefaultLogger;
  return *instance;
}

// Only the initialiser's effect matters: it calls default_logger during static initialisation.
// Nothing reads the variable.
[[maybe_unused]] const DefaultLogger& default_logger_in_place_before_main = default_logger();

// Known targets need only the shared lock. A new target takes the exclusive lock, and its logger
// stays cached until uninstall. Null means no destination is installed.
std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  auto& reg = registry();
  {
    std::shared_lock lock(reg.mutex);
    if (!reg.active) return nullptr;
    if (auto found = reg.loggers.find(target); found != reg.loggers.end()) return found->second;
  }
  std::unique_lock lock(reg.mutex);
  // Checked again because uninstall may have run between the two locks. Another thread may also
  // have added the same target, in which case try_emplace inserts nothing and its logger is
  // returned.
  if (!reg.active) return nullptr;
  auto [position, inserted] = reg.loggers.try_emplace(std::string(target));
  if (inserted) position->second = reg.active->make_logger(target);
  return position->second;
}

bool install(const std::shared_ptr<LogPipeline>& pipeline) {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  if (reg.active) return false;
  reg.active = pipeline;
  reg.loggers.emplace(std::string(kDefaultLogTarget), pipeline->make_logger(kDefaultLogTarget));
  default_logger().write_to(pipeline->shared_sink(), pipeline->level_for(kDefaultLogTarget));
  return true;
}

void uninstall(const std::shared_ptr<LogPipeline>& pipeline) {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  // A guard whose pipeline lost to an earlier one must not remove the one in use.
  if (reg.active != pipeline) return;
  reg.active.reset();
  // The cached loggers carry the old sink and the old filter's levels, so a later install must
  // start without them.
  reg.loggers.clear();
  default_logger().write_nowhere();
}

std::unique_ptr<LogLineWriter> open_log_files(const std::filesystem::path& directory, const LoggingOptions& options) {
  const auto& clock = options.clock;
  if (auto daily = DailyFileWriter::open(directory, daily_log_naming(), clock, options.max_file_bytes)) {
    return std::move(*daily);
  }
  // Tried only when the daily files cannot be opened.
  if (auto fallback = DailyFileWriter::open(directory, fallback_log_naming(), clock, options.max_file_bytes)) {
    return std::move(*fallback);
  }
  return nullptr;  // the process runs on without a log file
}

}  // namespace

LogGuard::LogGuard(std::shared_ptr<LogPipeline> pipeline) : pipeline_(std::move(pipeline)) {}

LogGuard& LogGuard::operator=(LogGuard&& other) noexcept {
  if (this != &other) {
    // Takes over the old pipeline so that its destructor uninstalls and stops it at the end of
    // this block. Merely overwriting the pointer would skip both.
    LogGuard released(std::move(*this));
    pipeline_ = std::move(other.pipeline_);
  }
  return *this;
}

LogGuard::~LogGuard() {
  if (!pipeline_) return;
  // Uninstalling first stops new events from being routed here; stop then writes out what is
  // queued and joins the thread. A moved-from guard has no pipeline and returned above.
  uninstall(pipeline_);
  pipeline_->sink().stop();
}

void LogGuard::flush() const {
  if (pipeline_) pipeline_->sink().flush();
}

std::size_t LogGuard::dropped_lines() const { return pipeline_ ? pipeline_->sink().dropped() : 0; }

bool LogGuard::writes_files() const { return pipeline_ && pipeline_->sink().has_writer(); }

LogGuard init_logging(const std::filesystem::path& data_dir, LoggingOptions options) {
  const auto directory = data_dir / "logs";
  std::error_code ignored;
  // A failure here is not reported; if it leaves no usable directory, opening the files fails and
  // the sink gets no writer.
  std::filesystem::create_directories(directory, ignored);
  auto sink = std::make_shared<NonBlockingLineSink>(open_log_files(directory, options), options.clock,
                                                    options.queue_capacity);
  // An expression given in the options takes precedence over the environment, even when it cannot
  // be parsed; it then falls back to info for all targets.
  LogFilter filter = options.filter_expression ? LogFilter::parse(*options.filter_expression).value_or(LogFilter())
                                               : LogFilter::from_environment();
  auto pipeline = std::make_shared<LogPipeline>(std::move(sink), std::move(filter));
  // When another pipeline is already active, the guard still owns this one, but log_event does not
  // route to it.
  install(pipeline);  // a destination installed earlier stays
  return LogGuard(std::move(pipeline));
}

void log_event(LogLevel level, std::string_view target, std::string_view message, const OrderedJson& fields) {
  auto logger = logger_for(target);
  // Rejects filtered events before any thread state is touched.
  if (!logger || !logger->should_log(spdlog_level(level))) return;
  const OrderedJson*& current = thread_event_fields();
  const OrderedJson* outer = current;
  // Only a pointer is stored. That is enough because the sink formats the line during the log call
  // below, while the caller's fields still exist.
  current = &fields;
  // Passed as a plain string view, so braces in the message are not read as format placeholders.
  logger->log(spdlog_level(level), spdlog::string_view_t(message.data(), message.size()));
  // Restores what was there before, so an event logged while another is being logged does not lose
  // the outer one's fields, and no pointer outlives its call.
  current = outer;
}

LogSpan::LogSpan(std::string name, OrderedJson fields) {
  thread_log_spans().push_back({std::move(name), std::move(fields)});
}

// Removes whichever span is last on this thread, so spans must end in reverse order of creation
// and on the thread that created them.
LogSpan::~LogSpan() { thread_log_spans().pop_back(); }

}  // namespace korvane
