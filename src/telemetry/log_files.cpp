#include "telemetry/log_files.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

namespace korvane {

LogFileNaming daily_log_naming() { return {"mcp-korvane", "log", 5}; }
LogFileNaming fallback_log_naming() { return {"mcp-korvane.log", "", std::nullopt}; }

std::string utc_date_text(std::chrono::system_clock::time_point when) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(when)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

std::string log_file_name(const LogFileNaming& naming, std::string_view date) {
  std::string name = naming.prefix + "." + std::string(date);
  if (!naming.suffix.empty()) name += "." + naming.suffix;
  return name;
}

std::expected<std::unique_ptr<DailyFileWriter>, std::string> DailyFileWriter::open(
    std::filesystem::path directory, LogFileNaming naming, LogClock clock) {
  std::unique_ptr<DailyFileWriter> writer(
      new DailyFileWriter(std::move(directory), std::move(naming), std::move(clock)));
  const std::string today = utc_date_text(writer->clock_());
  if (!writer->open_day(today)) {
    return std::unexpected("cannot open " + (writer->directory_ / log_file_name(writer->naming_, today)).string());
  }
  return writer;
}

DailyFileWriter::DailyFileWriter(std::filesystem::path directory, LogFileNaming naming, LogClock clock)
    : directory_(std::move(directory)), naming_(std::move(naming)), clock_(std::move(clock)) {}

DailyFileWriter::~DailyFileWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool DailyFileWriter::open_day(const std::string& date) {
  const auto path = directory_ / log_file_name(naming_, date);
  std::FILE* next = std::fopen(path.c_str(), "ab");
  if (next == nullptr) return false;
  if (file_ != nullptr) std::fclose(file_);
  file_ = next;
  date_ = date;
  delete_old_files();
  return true;
}

void DailyFileWriter::write(std::string_view line) {
  const std::string today = utc_date_text(clock_());
  // When the new day's file cannot be opened the lines keep going to the old one.
  if (today != date_) open_day(today);
  if (file_ != nullptr) std::fwrite(line.data(), 1, line.size(), file_);
}

void DailyFileWriter::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

// Keeps the newest `keep` files of this naming; dates sort the same as their text.
void DailyFileWriter::delete_old_files() const {
  if (!naming_.keep) return;
  const std::string head = naming_.prefix + ".";
  const std::string tail = naming_.suffix.empty() ? "" : "." + naming_.suffix;
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
    std::string name = entry.path().filename().string();
    if (name.size() != head.size() + 10 + tail.size()) continue;
    if (!name.starts_with(head) || !name.ends_with(tail)) continue;
    names.push_back(std::move(name));
  }
  if (names.size() <= *naming_.keep) return;
  std::ranges::sort(names);
  for (size_t i = 0; i + *naming_.keep < names.size(); ++i) {
    std::filesystem::remove(directory_ / names[i], error);
  }
}

}  // namespace korvane
