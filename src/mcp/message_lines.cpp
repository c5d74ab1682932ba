/*
 * Cuts buffered bytes into lines and turns a line into JSON, with failures returned as text. A
 * line's length and nesting are checked before the parser sees it. The splitter keeps two
 * positions in one buffer: start_ is the first byte not yet handed out, scanned_ is where the
 * newline search resumes.
 */
#include "mcp/message_lines.hpp"

namespace korvane {

// Brackets inside strings don't count, so "[[[" as a string value adds no depth. With max_depth 1,
// "[[1]]" is refused at the second bracket.
bool nesting_exceeds(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::expected<Json, std::string> parse_message_line(std::string_view line, const MessageLineLimits& limits) {
  if (line.size() > limits.max_line_bytes) {
    return std::unexpected("server sent a message longer than " + std::to_string(limits.max_line_bytes) + " bytes");
  }
  if (nesting_exceeds(line, limits.max_depth)) {
    return std::unexpected("server sent a message nested deeper than " + std::to_string(limits.max_depth) + " levels");
  }
  try {
    return Json::parse(line);
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    // The library prefixes its messages with "[json.exception.parse_error.N] ".
    if (auto pos = what.find("] "); what.starts_with("[json.exception") && pos != std::string::npos) {
      what.erase(0, pos + 2);
    }
    return std::unexpected("server wrote a line that is not JSON: " + what);
  }
}

std::expected<std::optional<std::string>, std::string> LineSplitter::next_line() {
  const auto newline = buffer_.find('\n', scanned_);
  if (newline == std::string::npos) {
    scanned_ = buffer_.size();
    if (buffer_.size() - start_ > max_line_bytes_) {
      return std::unexpected("server sent a message longer than " + std::to_string(max_line_bytes_) + " bytes");
    }
    // Keep the buffer from growing with consumed lines.
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
      buffer_.erase(0, start_);
      scanned_ -= start_;
      start_ = 0;
    }
    return std::optional<std::string>{};
  }
  std::size_t end = newline;
  if (end > start_ && buffer_[end - 1] == '\r') --end;
  std::string line = buffer_.substr(start_, end - start_);
  start_ = newline + 1;
  scanned_ = start_;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = scanned_ = 0;
  }
  // Checked after start_ has advanced, so the call after this error continues with the following
  // line.
  if (line.size() > max_line_bytes_) {
    return std::unexpected("server sent a message longer than " + std::to_string(max_line_bytes_) + " bytes");
  }
  return std::optional<std::string>{std::move(line)};
}

}  // namespace korvane
