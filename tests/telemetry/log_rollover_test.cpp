// A log file that reaches its size cap goes on in a further piece of the day, and the pieces
// count towards the five files kept.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "telemetry/log_files.hpp"
#include "telemetry/log_tail.hpp"
#include "telemetry/logging.hpp"
#include "telemetry_test_support.hpp"

namespace korvane {
namespace {

using korvane::testing::march_14_2025;
using korvane::testing::read_file;
using korvane::testing::TempFolder;

std::set<std::string> names_in(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// "line NNNN", padded to 100 bytes with its line feed.
std::string line_of_100(int number) {
  std::string line = "line " + std::to_string(number);
  line.resize(99, '.');
  return line + "\n";
}

TEST(LogFiles, PiecesAreNamedAfterTheDay) {
  const auto daily = daily_log_naming();
  const auto fallback = fallback_log_naming();
  EXPECT_EQ(log_file_name(daily, "2025-03-14", 1), "mcp-korvane.2025-03-14.log");
  EXPECT_EQ(log_file_name(daily, "2025-03-14", 2), "mcp-korvane.2025-03-14.part-002.log");
  EXPECT_EQ(log_file_name(daily, "2025-03-14", 1234), "mcp-korvane.2025-03-14.part-1234.log");
  EXPECT_EQ(log_file_name(fallback, "2025-03-14", 3), "mcp-korvane.log.2025-03-14.part-003");

  struct Case {
    const char* name;
    std::optional<LogFilePiece> parsed;
  };
  const Case cases[] = {
      {"mcp-korvane.2025-03-14.log", LogFilePiece{"2025-03-14", 1}},
      {"mcp-korvane.2025-03-14.part-002.log", LogFilePiece{"2025-03-14", 2}},
      {"mcp-korvane.2025-03-14.part-1234.log", LogFilePiece{"2025-03-14", 1234}},
      {"mcp-korvane.2025-03-14.part-001.log", std::nullopt},  // the first piece has no number
      {"mcp-korvane.2025-03-14.part-.log", std::nullopt},
      {"mcp-korvane.2025-03-14.part-2x.log", std::nullopt},
      {"mcp-korvane.2025-03-14.2.log", std::nullopt},
      {"mcp-korvane.log.2025-03-14", std::nullopt},  // the fallback's
      {"notes.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_log_file_name(daily, c.name), c.parsed) << c.name;
  // Every piece sorts after the ones before it, as the log tail breaks ties of write times.
  EXPECT_LT(log_file_name(daily, "2025-03-14", 1), log_file_name(daily, "2025-03-14", 2));
  EXPECT_LT(log_file_name(daily, "2025-03-14", 9), log_file_name(daily, "2025-03-14", 10));
  EXPECT_LT(log_file_name(daily, "2025-03-14", 999), log_file_name(daily, "2025-03-15", 1));
}

TEST(LogFiles, AFullFileGoesOnInTheNextPieceAndFiveAreKept) {
  TempFolder dir;
  auto now = std::make_shared<std::atomic<std::chrono::system_clock::time_point>>(march_14_2025(12));
  const LogClock clock = [now] { return now->load(); };
  constexpr std::uint64_t kCap = 1000;  // ten lines of 100 bytes
  {
    auto writer = DailyFileWriter::open(dir.path(), daily_log_naming(), clock, kCap);
    ASSERT_TRUE(writer.has_value());
    for (int i = 0; i < 95; ++i) (*writer)->write(line_of_100(i));
    (*writer)->flush();
  }
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"mcp-korvane.2025-03-14.part-006.log", "mcp-korvane.2025-03-14.part-007.log",
                                   "mcp-korvane.2025-03-14.part-008.log", "mcp-korvane.2025-03-14.part-009.log",
                                   "mcp-korvane.2025-03-14.part-010.log"}));
  std::string expected;
  for (int i = 50; i < 60; ++i) expected += line_of_100(i);
  EXPECT_EQ(read_file(dir.path() / "mcp-korvane.2025-03-14.part-006.log"), expected);

  // A later start on the same day goes on in the newest piece; a line longer than the cap gets
  // a piece of its own.
  {
    auto writer = DailyFileWriter::open(dir.path(), daily_log_naming(), clock, kCap);
    ASSERT_TRUE(writer.has_value());
    (*writer)->write(line_of_100(95));
    (*writer)->write(std::string(1500, 'x') + "\n");
    (*writer)->write(line_of_100(96));
    (*writer)->flush();
    now->store(march_14_2025(24 + 1));
    (*writer)->write(line_of_100(97));
    (*writer)->flush();
  }
  expected.clear();
  for (int i = 90; i < 96; ++i) expected += line_of_100(i);
  EXPECT_EQ(read_file(dir.path() / "mcp-korvane.2025-03-14.part-010.log"), expected);
  EXPECT_EQ(read_file(dir.path() / "mcp-korvane.2025-03-14.part-011.log"), std::string(1500, 'x') + "\n");
  EXPECT_EQ(read_file(dir.path() / "mcp-korvane.2025-03-14.part-012.log"), line_of_100(96));
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"mcp-korvane.2025-03-14.part-009.log", "mcp-korvane.2025-03-14.part-010.log",
                                   "mcp-korvane.2025-03-14.part-011.log", "mcp-korvane.2025-03-14.part-012.log",
                                   "mcp-korvane.2025-03-15.log"}));
}

// Through the process's log: the cap is an option, at most five files stay, each within the cap,
// and the diagnostics view shows the end of the newest.
TEST(Logging, TheSizeCapRollsOverAndTheTailShowsTheNewestFile) {
  TempFolder dir;
  constexpr std::uint64_t kCap = 4096;
  {
    LogGuard guard = init_logging(dir.path(), {.max_file_bytes = kCap, .filter_expression = "info"});
    for (int i = 0; i < 500; ++i) log_event(LogLevel::Warn, "mcp_korvane::test", "event " + std::to_string(i));
    guard.flush();
    EXPECT_EQ(guard.dropped_lines(), 0u);
  }
  const auto logs = dir.path() / "logs";
  const auto names = names_in(logs);
  ASSERT_EQ(names.size(), 5u);
  for (const auto& name : names) {
    EXPECT_TRUE(parse_log_file_name(daily_log_naming(), name).has_value()) << name;
    EXPECT_LE(std::filesystem::file_size(logs / name), kCap) << name;
  }
  // The newest piece, whole (it is smaller than the tail's reach), and it ends with the last event.
  std::string newest = read_file(logs / *names.rbegin());
  ASSERT_TRUE(newest.ends_with("\n"));
  newest.pop_back();
  EXPECT_EQ(read_log_tail(logs), newest);
  EXPECT_NE(newest.substr(newest.rfind('\n') + 1).find("\"message\":\"event 499\""), std::string::npos) << newest;
}

}  // namespace
}  // namespace korvane
