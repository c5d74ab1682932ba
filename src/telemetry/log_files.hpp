#pragma once
// Daily log files: one file per UTC day, the oldest deleted beyond a count. A day's file that
// reaches its size cap goes on in a further piece of the same day, which counts as a file too.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/logging.hpp"

namespace korvane {

// Where the writer thread puts finished lines.
class LogLineWriter {
 public:
  virtual ~LogLineWriter() = default;
  virtual void write(std::string_view line) = 0;
  virtual void flush() = 0;
};

struct LogFileNaming {
  std::string prefix;
  std::string suffix;                // empty: the date ends the name
  std::optional<std::size_t> keep;   // no value: files are never deleted
};

// "mcp-korvane.<date>.log", five kept.
LogFileNaming daily_log_naming();
// "mcp-korvane.log.<date>", all kept: used only when the daily files cannot be opened.
LogFileNaming fallback_log_naming();

// The UTC day as four, two and two digits joined by hyphens.
std::string utc_date_text(std::chrono::system_clock::time_point when);
// Piece 1 is the day's file; later pieces put ".part-NNN" (three digits or more) after the
// date: "mcp-korvane.2025-03-14.part-002.log". The pieces of a day sort after its file and in
// their order, so the newest piece also wins a tie of write times in the log tail.
std::string log_file_name(const LogFileNaming& naming, std::string_view date, std::uint32_t piece = 1);

struct LogFilePiece {
  std::string date;
  std::uint32_t piece = 1;
  auto operator<=>(const LogFilePiece&) const = default;
};
// The date and piece of a file name of this naming; no value for any other name.
std::optional<LogFilePiece> parse_log_file_name(const LogFileNaming& naming, std::string_view name);

class DailyFileWriter final : public LogLineWriter {
 public:
  // Opens (appending) the newest piece of the clock's current day; fails when it cannot be
  // opened. A line that would take the file past `max_file_bytes` starts the next piece; a line
  // longer than that has a piece to itself.
  static std::expected<std::unique_ptr<DailyFileWriter>, std::string> open(
      std::filesystem::path directory, LogFileNaming naming, LogClock clock,
      std::uint64_t max_file_bytes = kDefaultMaxLogFileBytes);
  ~DailyFileWriter() override;

  // Starts the next day's file first when the clock has passed midnight since the last write.
  void write(std::string_view line) override;
  void flush() override;

 private:
  DailyFileWriter(std::filesystem::path directory, LogFileNaming naming, LogClock clock, std::uint64_t max_file_bytes);
  bool open_day(const std::string& date);
  bool open_piece(const std::string& date, std::uint32_t piece);
  void delete_old_files() const;

  std::filesystem::path directory_;
  LogFileNaming naming_;
  LogClock clock_;
  std::uint64_t max_file_bytes_;
  std::string date_;
  std::uint32_t piece_ = 1;
  std::uint64_t size_ = 0;  // of the open file
  std::FILE* file_ = nullptr;
};

}  // namespace korvane
