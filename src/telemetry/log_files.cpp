/*
 * Writes log lines to files named by UTC day and piece number, relying on those names to find its
 * place after a restart. open looks for the day's newest piece by parsing the directory's names;
 * each write then checks the clock and the size and moves to another file through open_piece when
 * needed. open_piece also deletes the files beyond the naming's count. There is no locking here,
 * so one thread at a time may use a writer.
 */
#include "telemetry/log_files.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <vector>

namespace korvane {
namespace {

constexpr std::string_view kPieceTag = ".part-";
constexpr std::size_t kDateLength = 10;

std::string name_tail(const LogFileNaming& naming) { return naming.suffix.empty() ? "" : "." + naming.suffix; }

}  // namespace

LogFileNaming daily_log_naming() { return {"mcp-korvane", "log", 5}; }
// These names do not end in ".log", so the daily naming does not parse them and its clean-up
// leaves them alone.
LogFileNaming fallback_log_naming() { return {"mcp-korvane.log", "", std::nullopt}; }

std::string utc_date_text(std::chrono::system_clock::time_point when) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(when)};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

std::string log_file_name(const LogFileNaming& naming, std::string_view date, std::uint32_t piece) {
  std::string name = naming.prefix + "." + std::string(date);
  if (piece > 1) {
    char number[16];
    std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(piece));
    name += std::string(kPieceTag) + number;
  }
  return name + name_tail(naming);
}

// For the daily naming, "mcp-korvane.2025-03-14.part-002.log" loses head and tail, then the ten
// date characters, then ".part-", and "002" reads as piece 2.
std::optional<LogFilePiece> parse_log_file_name(const LogFileNaming& naming, std::string_view name) {
  const std::string head = naming.prefix + ".";
  const std::string tail = name_tail(naming);
  // Also rules out head and tail overlapping in a short name, so the cuts below stay in range.
  if (name.size() < head.size() + kDateLength + tail.size()) return std::nullopt;
  if (!name.starts_with(head) || !name.ends_with(tail)) return std::nullopt;
  name.remove_prefix(head.size());
  name.remove_suffix(tail.size());
  LogFilePiece found{std::string(name.substr(0, kDateLength))};
  name.remove_prefix(kDateLength);
  if (name.empty()) return found;
  if (!name.starts_with(kPieceTag)) return std::nullopt;
  name.remove_prefix(kPieceTag.size());
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), found.piece);
  // Piece 1 carries no tag, so a tagged 0 or 1 is not a name that log_file_name makes.
  if (error != std::errc() || end != name.data() + name.size() || found.piece < 2) return std::nullopt;
  return found;
}

std::expected<std::unique_ptr<DailyFileWriter>, std::string> DailyFileWriter::open(
    std::filesystem::path directory, LogFileNaming naming, LogClock clock, std::uint64_t max_file_bytes) {
  std::unique_ptr<DailyFileWriter> writer(
      new DailyFileWriter(std::move(directory), std::move(naming), std::move(clock), max_file_bytes));
  const std::string today = utc_date_text(writer->clock_());
  if (!writer->open_day(today)) {
    return std::unexpected("cannot open " + (writer->directory_ / log_file_name(writer->naming_, today)).string());
  }
  return writer;
}

DailyFileWriter::DailyFileWriter(std::filesystem::path directory, LogFileNaming naming, LogClock clock,
                                 std::uint64_t max_file_bytes)
    : directory_(std::move(directory)),
      naming_(std::move(naming)),
      clock_(std::move(clock)),
      max_file_bytes_(max_file_bytes) {}

DailyFileWriter::~DailyFileWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

// A later start on the same day goes on in the day's newest piece.
bool DailyFileWriter::open_day(const std::string& date) {
  std::uint32_t newest = 1;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
    const auto found = parse_log_file_name(naming_, entry.path().filename().string());
    if (found && found->date == date) newest = std::max(newest, found->piece);
  }
  return open_piece(date, newest);
}

bool DailyFileWriter::open_piece(const std::string& date, std::uint32_t piece) {
  const auto path = directory_ / log_file_name(naming_, date, piece);
  // The old file is closed only once the new one is open, so a failure leaves file_, date_ and
  // piece_ as they were and write can go on.
  std::FILE* next = std::fopen(path.c_str(), "ab");
  if (next == nullptr) return false;
  if (file_ != nullptr) std::fclose(file_);
  file_ = next;
  date_ = date;
  piece_ = piece;
  std::error_code error;
  // Appending may continue a file that already has content, so the count starts from its size on
  // disk.
  size_ = std::filesystem::file_size(path, error);
  if (error) size_ = 0;
  delete_old_files();
  return true;
}

// With a cap of 100 and 90 bytes written, a 20-byte line opens the next piece; a 150-byte line
// goes whole into an empty file, as the size_ > 0 test prevents a further switch. After a failed
// open the state is unchanged, so the next write tries again.
void DailyFileWriter::write(std::string_view line) {
  const std::string today = utc_date_text(clock_());
  // When the next file cannot be opened the lines keep going to the old one.
  if (today != date_) open_day(today);
  // Also a day's newest piece that an earlier run filled, and the old day's file when the new
  // day's cannot be opened.
  if (size_ > 0 && size_ + line.size() > max_file_bytes_) open_piece(date_, piece_ + 1);
  if (file_ == nullptr) return;
  size_ += std::fwrite(line.data(), 1, line.size(), file_);
}

void DailyFileWriter::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

// Keeps the newest `keep` files of this naming, pieces counted as files.
void DailyFileWriter::delete_old_files() const {
  if (!naming_.keep) return;
  std::vector<std::pair<LogFilePiece, std::string>> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
    std::string name = entry.path().filename().string();
    if (auto found = parse_log_file_name(naming_, name)) files.emplace_back(std::move(*found), std::move(name));
  }
  if (files.size() <= *naming_.keep) return;
  // Orders by date, then by piece as a number, so 1000 comes after 999, where the names alone
  // would put it before.
  std::ranges::sort(files);
  // With 7 files and 5 to keep, i takes 0 and 1, the two oldest.
  for (size_t i = 0; i + *naming_.keep < files.size(); ++i) {
    std::filesystem::remove(directory_ / files[i].second, error);
  }
}

}  // namespace korvane
