/*
 * Splits raw stderr bytes into lines, cuts long ones, keeps the newest in a ring and joins them on
 * request into text that can be added to an error message or taken off again. Bytes may arrive in
 * pieces of any size: an unfinished line waits in current_ until a later append brings its line
 * feed.
 */
#include "mcp_client/stderr_tail.hpp"

#include <algorithm>

#include "telemetry/log_tail.hpp"

namespace korvane {
namespace {

constexpr std::string_view kLeadIn = "\n\nlast lines of the server's stderr:\n";
constexpr std::string_view kCutMark = "\xE2\x80\xA6";  // …

bool is_blank_line(std::string_view line) {
  return std::ranges::all_of(line, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; });
}

// Ends a line that was cut: without the character the cut left incomplete, with the mark.
void mark_cut(std::string& line) {
  // Example: "ab" and then E2 80, the start of a three-byte character. The scan steps back over
  // 80, the lead E2 asks for 3 bytes, only 2 are there, so the line shrinks to "ab" before the
  // mark.
  std::size_t start = line.size();
  while (start > 0 && (static_cast<unsigned char>(line[start - 1]) & 0xC0) == 0x80) --start;
  if (start > 0) {
    const auto lead = static_cast<unsigned char>(line[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (line.size() - (start - 1) < length) line.resize(start - 1);
  }
  line += kCutMark;
}

}  // namespace

void StderrTail::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, feed);
    const std::size_t room = limits_.line_bytes - std::min(limits_.line_bytes, current_.size());
    current_.append(piece.substr(0, room));
    if (piece.size() > room) current_cut_ = true;
    if (feed == std::string_view::npos) return;
    end_line();
    bytes.remove_prefix(feed + 1);
  }
}

void StderrTail::end_line() {
  if (current_cut_) mark_cut(current_);
  // A limit of zero lines must stop here: the ring branch would index an empty vector and take a
  // remainder by zero.
  if (!is_blank_line(current_) && limits_.lines > 0) {
    // A ring of the lines' rooms, reused: a server printing millions of lines costs no allocations.
    if (lines_.size() < limits_.lines) {
      lines_.push_back(current_);
    } else {
      // With a limit of 3 and a, b, c kept, d overwrites a and oldest_ becomes 1, so text() reads
      // b, c, d.
      lines_[oldest_].assign(current_);
      oldest_ = (oldest_ + 1) % lines_.size();
    }
  }
  current_.clear();
  current_cut_ = false;
}

std::string StderrTail::text() const {
  std::string joined;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    joined += lines_[(oldest_ + i) % lines_.size()];
    joined += '\n';
  }
  // Marked on a copy, since later bytes may still belong to this line.
  std::string unfinished = current_;
  if (current_cut_) mark_cut(unfinished);
  joined += unfinished;
  return redacted_last_lines(utf8_lossy(joined), limits_.lines);
}

std::string with_server_stderr(std::string text, std::string_view last_lines) {
  if (last_lines.empty() || text.find(kLeadIn) != std::string::npos) return text;
  text += kLeadIn;
  text += last_lines;
  return text;
}

// Without the lead-in, find gives npos and the whole text comes back. The view points into the
// argument and must not outlive it.
std::string_view without_server_stderr(std::string_view text) { return text.substr(0, text.find(kLeadIn)); }

}  // namespace korvane
