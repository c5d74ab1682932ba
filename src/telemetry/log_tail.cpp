/*
 * Finds the newest log file in a directory, reads its end, decodes that as UTF-8 and returns the
 * last non-blank lines, redacted. Each step hands its result to the next, and a missing file or
 * failed read gives the empty text. The decoding and the line selection can also be called alone
 * on other text.
 */
#include "telemetry/log_tail.hpp"

#include <deque>
#include <fstream>
#include <optional>
#include <system_error>

#include "telemetry/redactor.hpp"
#include "telemetry/unicode_text.hpp"

namespace korvane {
namespace {

// U+FFFD takes three bytes, so decoding can make a text longer than its input.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The newest candidate by last-write time; on a tie the greater path.
std::optional<std::filesystem::path> newest_log_file(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) return std::nullopt;
  std::optional<std::filesystem::path> best;
  std::filesystem::file_time_type best_time;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("mcp-korvane") || !name.ends_with("log")) continue;
    // A name that decoding would change is not valid UTF-8, and the file is passed over.
    if (utf8_lossy(name) != name) continue;
    std::error_code time_error;
    const auto written = entry.last_write_time(time_error);
    // A file whose time cannot be read, for instance because it was just deleted, is skipped
    // without ending the search.
    if (time_error) continue;
    if (!best || written > best_time || (written == best_time && entry.path() > *best)) {
      best = entry.path();
      best_time = written;
    }
  }
  return best;
}

std::optional<std::string> read_file_end(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::error_code error;
  const auto length = std::filesystem::file_size(path, error);
  if (!error && length > limit) {
    // With a limit of 16,384, a file of 20,000 bytes is read from offset 3,616. The start may fall
    // inside a line or a character.
    file.seekg(static_cast<std::streamoff>(length - limit));
    if (!file) return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

// An empty line is blank too. Each step advances by the byte length that code_point_at reports for
// the character.
bool is_blank(std::string_view line) {
  for (std::size_t at = 0, length = 0; at < line.size(); at += length) {
    if (!is_unicode_white_space(code_point_at(line, at, length))) return false;
  }
  return true;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // A length still 0 after the cases below marks a byte that cannot start a character: a stray
    // continuation byte, C0 or C1 (overlong forms), or F5 and above (beyond U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range allowed for the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after ED,
      // and values above U+10FFFF after F4.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Counts the lead byte, so the outer loop always moves on. For E2 82 41 it stops at 2: those
    // two bytes become one U+FFFD, and 41 is read next as "A".
    std::size_t taken = 1;
    while (taken < length && i + taken < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + taken]);
      const bool fits = taken == 1 ? next >= low && next <= high : is_continuation(next);
      if (!fits) break;
      ++taken;
    }
    if (taken == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;  // the maximal valid prefix becomes one replacement
    }
    i += taken;
  }
  return out;
}

std::string redacted_last_lines(std::string_view text, std::size_t max_lines) {
  std::deque<std::string_view> kept;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    // Only a carriage return before a line feed is removed; one at the very end of the text stays.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;
    kept.push_back(line);
    // Dropping the oldest line at once bounds the queue. With a maximum of 2, the lines a, blank,
    // b, c leave b and c; a maximum of 0 leaves nothing.
    if (kept.size() > max_lines) kept.pop_front();
  }
  std::string result;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result.push_back('\n');
    // Runs on the kept lines only, each by itself, so no pattern matches across two of them.
    result += redact_text(kept[i]);
  }
  return result;
}

std::string read_log_tail(const std::filesystem::path& log_directory, LogTailLimits limits) {
  const auto file = newest_log_file(log_directory);
  if (!file) return {};
  const auto bytes = read_file_end(*file, limits.bytes);
  if (!bytes) return {};
  const std::string decoded = utf8_lossy(*bytes);
  std::string_view text = decoded;
  // Needed although the read was limited, since replacements lengthen the text and the file may
  // have grown meanwhile. With a limit of 10, ten invalid bytes decode to 30; the cut at 20 lies
  // inside a character and moves to 21, leaving 9 bytes.
  if (text.size() > limits.bytes) {
    // Cut forward to a character start so a cut character leaves no replacement behind.
    std::size_t cut = text.size() - limits.bytes;
    while (cut < text.size() && is_continuation(static_cast<unsigned char>(text[cut]))) ++cut;
    text.remove_prefix(cut);
  }
  return redacted_last_lines(text, limits.lines);
}

}  // namespace korvane
