/*
 * Covers the way of a log line from the caller to the file: the filter that lets it pass, the JSON
 * it becomes, the bounded queue, and the daily file a writer thread puts it in. Most tests install
 * a destination with init_logging, log through log_event or spdlog, then flush or release the
 * guard before they read the file, since writing happens on another thread. A hand-moved clock
 * decides the day, and a gated writer holds that thread still where the queue must fill up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <spdlog/details/log_msg.h>
#include <spdlog/spdlog.h>

#include "records/json_text.hpp"
#include "telemetry/log_files.hpp"
#include "telemetry/log_filter.hpp"
#include "telemetry/log_sink.hpp"
#include "telemetry/logging.hpp"
#include "telemetry_test_support.hpp"

namespace korvane {
namespace {

using korvane::testing::march_14_2025;
using korvane::testing::read_file;
using korvane::testing::TempFolder;

// A clock the test moves by hand; the writer thread reads it too.
struct ManualClock {
  // Shared rather than held by value, so that set() also reaches the clocks already handed out,
  // and a clock stays valid after this struct is gone.
  std::shared_ptr<std::atomic<std::chrono::system_clock::time_point>> now =
      std::make_shared<std::atomic<std::chrono::system_clock::time_point>>(march_14_2025());
  LogClock clock() const {
    return [now = now] { return now->load(); };
  }
  void set(std::chrono::system_clock::time_point when) { now->store(when); }
};

std::set<std::string> file_names(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A line that does not parse fails the test without stopping it and is left out, so the result may
// be shorter than the file.
std::vector<OrderedJson> json_lines(const std::string& text) {
  std::vector<OrderedJson> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    auto parsed = parse_json_text(line);
    EXPECT_TRUE(parsed.has_value()) << line;
    if (parsed) lines.push_back(*parsed);
  }
  return lines;
}

TEST(LogFiles, NamesFollowTheUtcDay) {
  // The argument is in hours from the start of the 14th, so 24 is midnight of the 15th.
  EXPECT_EQ(utc_date_text(march_14_2025(23)), "2025-03-14");
  EXPECT_EQ(utc_date_text(march_14_2025(24)), "2025-03-15");
  EXPECT_EQ(log_file_name(daily_log_naming(), "2025-03-14"), "mcp-korvane.2025-03-14.log");
  EXPECT_EQ(log_file_name(fallback_log_naming(), "2025-03-14"), "mcp-korvane.log.2025-03-14");
}

TEST(LogFiles, RotatesAtMidnightAndKeepsFive) {
  TempFolder dir;
  // An old file of an earlier run is pruned too; other files are left alone.
  korvane::testing::write_file(dir.path() / "mcp-korvane.2025-03-01.log", "old\n");
  korvane::testing::write_file(dir.path() / "notes.txt", "mine\n");
  ManualClock clock;
  auto writer = DailyFileWriter::open(dir.path(), daily_log_naming(), clock.clock());
  ASSERT_TRUE(writer.has_value());
  for (int day = 0; day < 7; ++day) {
    // Noon of each day from the 14th (day 0) to the 20th (day 6). With the old file that makes
    // eight log files, of which the 16th to the 20th stay; notes.txt does not count towards the
    // five.
    clock.set(march_14_2025(24 * day + 12));
    (*writer)->write("day " + std::to_string(day) + "\n");
    (*writer)->flush();
  }
  EXPECT_EQ(file_names(dir.path()),
            (std::set<std::string>{"mcp-korvane.2025-03-16.log", "mcp-korvane.2025-03-17.log",
                                   "mcp-korvane.2025-03-18.log", "mcp-korvane.2025-03-19.log",
                                   "mcp-korvane.2025-03-20.log", "notes.txt"}));
  EXPECT_EQ(read_file(dir.path() / "mcp-korvane.2025-03-20.log"), "day 6\n");
}

TEST(LogFiles, FallsBackWhenTheDailyFileCannotBeOpened) {
  TempFolder dir;
  // A folder in the way of today's file makes the daily appender fail.
  std::filesystem::create_directories(dir.path() / "logs" / "mcp-korvane.2025-03-14.log");
  ManualClock clock;
  // The clock is fixed to the 14th so that the file to be opened has the very name the folder
  // above has taken.
  LoggingOptions options{.clock = clock.clock(), .filter_expression = "info"};
  {
    // There is no flush in this block: releasing the guard has to write out the queued line before
    // the file is read.
    LogGuard guard = init_logging(dir.path(), options);
    EXPECT_TRUE(guard.writes_files());
    log_event(LogLevel::Warn, "mcp_korvane::test", "written to the fallback");
  }
  const auto text = read_file(dir.path() / "logs" / "mcp-korvane.log.2025-03-14");
  EXPECT_NE(text.find("written to the fallback"), std::string::npos);
}

TEST(LogFiles, RunsOnWithoutAnyFile) {
  TempFolder dir;
  korvane::testing::write_file(dir.path() / "not-a-folder", "x");  // "logs" cannot go below a file
  // A destination without a file still gives a usable guard. Logging and flushing on it must
  // simply return.
  LogGuard guard = init_logging(dir.path() / "not-a-folder", {.filter_expression = "info"});
  EXPECT_FALSE(guard.writes_files());
  log_event(LogLevel::Error, "mcp_korvane::test", "goes nowhere");
  guard.flush();
}

TEST(Logging, WritesJsonLinesWithSpansAndFields) {
  TempFolder dir;
  ManualClock clock;
  // 23:00 plus 59 minutes plus 123,456 microseconds gives 23:59:00.123456, with all six decimals
  // in use. The LL is needed because 59 * 60 * 1,000,000 = 3,540,000,000 does not fit a 32-bit
  // int.
  clock.set(march_14_2025(23) + std::chrono::microseconds(59 * 60 * 1'000'000LL + 123'456));
  LoggingOptions options{.clock = clock.clock(), .filter_expression = "info"};
  LogGuard guard = init_logging(dir.path(), options);
  {
    // The order of construction is the order in "spans", and the innermost one also becomes
    // "span". Both end with this block, so the line sent through spdlog below carries neither key.
    LogSpan outer("connect", OrderedJson{{"server", "abc"}});
    LogSpan inner("handshake");
    log_event(LogLevel::Info, "mcp_korvane::mcp", "handshake done", OrderedJson{{"ms", 12}, {"ok", true}});
  }
  log_event(LogLevel::Debug, "mcp_korvane::mcp", "filtered out");
  // The file is picked when the writer thread writes, so let it catch up before midnight.
  guard.flush();
  clock.set(march_14_2025(24));
  spdlog::error("through spdlog {}", 7);
  guard.flush();

  const auto first = json_lines(read_file(dir.path() / "logs" / "mcp-korvane.2025-03-14.log"));
  ASSERT_EQ(first.size(), 1u);
  // The comparison is on the written text, so the order of the keys is checked as well as their
  // values.
  EXPECT_EQ(write_compact(first[0]),
            R"({"timestamp":"2025-03-14T23:59:00.123456Z","level":"INFO",)"
            R"("fields":{"message":"handshake done","ms":12,"ok":true},"target":"mcp_korvane::mcp",)"
            R"("span":{"name":"handshake"},"spans":[{"name":"connect","server":"abc"},{"name":"handshake"}]})");
  const auto second = json_lines(read_file(dir.path() / "logs" / "mcp-korvane.2025-03-15.log"));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(write_compact(second[0]),
            R"({"timestamp":"2025-03-15T00:00:00.000000Z","level":"ERROR",)"
            R"("fields":{"message":"through spdlog 7"},"target":"mcp_korvane"})");
}

TEST(Logging, FirstInstalledDestinationStays) {
  // Declared ahead of the guards so that the folders outlive them, as locals are destroyed in
  // reverse order.
  TempFolder first_dir, second_dir_holder;
  const auto second_dir = second_dir_holder.path() / "second";
  LogGuard first = init_logging(first_dir.path(), {.filter_expression = "info"});
  // The second call still creates its folder and log file, but events keep going to the first
  // destination, so that file stays empty.
  LogGuard second = init_logging(second_dir, {.filter_expression = "info"});
  log_event(LogLevel::Info, "mcp_korvane::test", "to the first");
  first.flush();
  second.flush();
  EXPECT_EQ(std::filesystem::directory_iterator(first_dir.path() / "logs")->path().extension(), ".log");
  const auto first_log = std::filesystem::directory_iterator(first_dir.path() / "logs")->path();
  EXPECT_NE(read_file(first_log).find("to the first"), std::string::npos);
  const auto second_log = std::filesystem::directory_iterator(second_dir / "logs")->path();
  EXPECT_EQ(read_file(second_log), "");
}

// Waits until `calls` has counted a few calls that began after this one did.
void let_a_few_more(const std::atomic<std::uint64_t>& calls) {
  // The counters go up after a call returns, so the first new count may belong to a call already
  // under way. With three, at least two calls began after this point. There is no time limit: the
  // wait relies on the other thread still logging.
  const std::uint64_t since = calls.load();
  while (calls.load() < since + 3) std::this_thread::yield();
}

// Threads that were logging before the destination was installed go on through installs and
// releases, through spdlog's default logger and through log_event: each destination gets their
// lines, and no logger a thread is using is freed beneath it.
TEST(Logging, ThreadsLogOnWhileDestinationsComeAndGo) {
  TempFolder dir;
  std::atomic<bool> done = false;
  std::atomic<std::uint64_t> through_spdlog = 0;
  std::atomic<std::uint64_t> through_events = 0;
  std::thread spdlog_user([&] {
    for (; !done; ++through_spdlog) spdlog::warn("through spdlog");
  });
  std::thread event_user([&] {
    for (; !done; ++through_events) log_event(LogLevel::Warn, "mcp_korvane::test", "through log_event");
  });
  let_a_few_more(through_spdlog);
  for (int round = 0; round < 20; ++round) {
    // A folder of its own for each round, so that lines of an earlier round cannot satisfy the
    // checks.
    const auto data_dir = dir.path() / std::to_string(round);
    {
      LogGuard guard = init_logging(data_dir, {.filter_expression = "info"});
      let_a_few_more(through_spdlog);
      let_a_few_more(through_events);
    }  // released: what it queued is written out
    const auto text = read_file(std::filesystem::directory_iterator(data_dir / "logs")->path());
    // EXPECT rather than ASSERT: an early return would destroy threads that are still joinable,
    // which ends the process.
    EXPECT_NE(text.find("through spdlog"), std::string::npos) << round;
    EXPECT_NE(text.find("through log_event"), std::string::npos) << round;
    let_a_few_more(through_spdlog);  // with no destination installed
  }
  // Has to come before the joins, as both loops run until they see it.
  done = true;
  spdlog_user.join();
  event_user.join();
}

struct FilterCase {
  const char* expression;
  const char* target;
  LogLevel level;
  bool passes;
};

TEST(LogFilter, ParsesDirectivesAndFallsBackToInfo) {
  // Targets match by whole segments: "proxyish" is not under "proxy" and falls back to the plain
  // "warn". The entry for mcp_korvane::mcp decides over the one for mcp_korvane. When an
  // expression has no plain level, targets it does not name pass at Error but not at Warn.
  const FilterCase cases[] = {
      {"info", "mcp_korvane::proxy", LogLevel::Info, true},
      {"info", "mcp_korvane::proxy", LogLevel::Debug, false},
      {"warn,mcp_korvane::proxy=trace", "mcp_korvane::proxy::flows", LogLevel::Trace, true},
      {"warn,mcp_korvane::proxy=trace", "mcp_korvane::proxyish", LogLevel::Info, false},
      {"mcp_korvane=debug,mcp_korvane::mcp=off", "mcp_korvane::mcp", LogLevel::Error, false},
      {"mcp_korvane=debug", "other", LogLevel::Warn, false},
      {"mcp_korvane=debug", "other", LogLevel::Error, true},
      {"DEBUG", "x", LogLevel::Debug, true},
  };
  for (const auto& c : cases) {
    auto filter = LogFilter::parse(c.expression);
    ASSERT_TRUE(filter.has_value()) << c.expression;
    EXPECT_EQ(filter->passes(c.level, c.target), c.passes) << c.expression << " " << c.target;
  }
  // One faulty directive gives no filter at all. In turn: nothing, an unknown level, two equals
  // signs, no target, and a blank inside the target.
  for (const char* bad : {"", "loud", "a=b=c", "=info", "mcp korvane=info"}) {
    EXPECT_FALSE(LogFilter::parse(bad).has_value()) << bad;
  }
  const LogFilter defaults;
  EXPECT_TRUE(defaults.passes(LogLevel::Info, "anything"));
  EXPECT_FALSE(defaults.passes(LogLevel::Debug, "anything"));
}

TEST(LogFilter, UnparsableEnvironmentMeansInfo) {
  ::setenv(kLogFilterVariable, "not a filter", 1);
  // The variable is read during this call, so it can be removed again before the checks and does
  // not reach later tests.
  const LogFilter filter = LogFilter::from_environment();
  ::unsetenv(kLogFilterVariable);
  EXPECT_TRUE(filter.passes(LogLevel::Info, "mcp_korvane"));
  EXPECT_FALSE(filter.passes(LogLevel::Debug, "mcp_korvane"));
}

// Holds the writer thread on its first line so the queue fills up.
class GatedWriter final : public LogLineWriter {
 public:
  // Shared between the test and the writer, which the sink owns. The mutex guards both flags and
  // the lines.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool entered = false;
    std::vector<std::string> lines;
  };
  explicit GatedWriter(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  void write(std::string_view line) override {
    std::unique_lock lock(gate_->mutex);
    gate_->entered = true;
    gate_->changed.notify_all();
    // Waiting gives up the mutex, so the test can take it to set open. Once open is set, later
    // lines pass without a stop.
    gate_->changed.wait(lock, [&] { return gate_->open; });
    gate_->lines.emplace_back(line);
  }
  void flush() override {}

 private:
  std::shared_ptr<Gate> gate_;
};

TEST(LogSink, DropsNewLinesWhenTheQueueIsFull) {
  auto gate = std::make_shared<GatedWriter::Gate>();
  NonBlockingLineSink sink(std::make_unique<GatedWriter>(gate), [] { return march_14_2025(); }, 2);
  auto message = [](const std::string& text) {
    // The log_msg refers to the text without copying it. The temporary string lives until the end
    // of the whole sink.log(...) expression, so the message must not be kept beyond it.
    return spdlog::details::log_msg("mcp_korvane::test", spdlog::level::info, text);
  };
  sink.log(message("first"));
  {
    std::unique_lock lock(gate->mutex);
    // Once the writer has entered, "first" is out of the queue and both its places are free. Five
    // further lines then mean two queued and three dropped; without this wait "first" might still
    // take up a place.
    gate->changed.wait(lock, [&] { return gate->entered; });
  }
  for (int i = 0; i < 5; ++i) sink.log(message("queued " + std::to_string(i)));  // never waits
  EXPECT_EQ(sink.dropped(), 3u);
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->changed.notify_all();
  sink.flush();
  sink.stop();
  // Read without the mutex, so the writer thread must be finished by now. The oldest lines
  // survive: "queued 2" to "queued 4" are the ones lost.
  ASSERT_EQ(gate->lines.size(), 3u);
  EXPECT_NE(gate->lines[0].find("\"first\""), std::string::npos);
  EXPECT_NE(gate->lines[1].find("\"queued 0\""), std::string::npos);
  EXPECT_NE(gate->lines[2].find("\"queued 1\""), std::string::npos);
}

}  // namespace
}  // namespace korvane
