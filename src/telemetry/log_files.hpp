#pragma once
// Daily log files: one file per UTC day, the oldest deleted beyond a count.
#include <chrono>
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
std::string log_file_name(const LogFileNaming& naming, std::string_view date);

class DailyFileWriter final : public LogLineWriter {
 public:
  // Opens (appending) the file of the clock's current day; fails when it cannot be opened.
  static std::expected<std::unique_ptr<DailyFileWriter>, std::string> open(
      std::filesystem::path directory, LogFileNaming naming, LogClock clock);
  ~DailyFileWriter() override;

  // Starts the next day's file first when the clock has passed midnight since the last write.
  void write(std::string_view line) override;
  void flush() override;

 private:
  DailyFileWriter(std::filesystem::path directory, LogFileNaming naming, LogClock clock);
  bool open_day(const std::string& date);
  void delete_old_files() const;

  std::filesystem::path directory_;
  LogFileNaming naming_;
  LogClock clock_;
  std::string date_;
  std::FILE* file_ = nullptr;
};

}  // namespace korvane
