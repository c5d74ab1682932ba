#pragma once
// The last lines a child server wrote to its standard error, kept so that a failure of its
// connection can say what the server said: a server that cannot start typically prints why
// ("Error: GITHUB_TOKEN is not set") and exits.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct StderrTailLimits {
  std::size_t lines = 20;
  std::size_t line_bytes = 256;  // a longer line is cut there, and "…" marks the cut
};

// Bounded whatever the server writes: at most `lines` lines of at most `line_bytes` bytes each.
// Blank lines are not kept. Not thread-safe: its owner guards it.
class StderrTail {
 public:
  explicit StderrTail(StderrTailLimits limits = {}) : limits_(limits) {}

  void append(std::string_view bytes);
  // The kept lines, the unfinished last one too, redacted as the log tail is and joined by line
  // feeds; empty when the server wrote nothing but blank lines.
  std::string text() const;

 private:
  void end_line();

  StderrTailLimits limits_;
  std::vector<std::string> lines_;  // once full, a ring whose oldest line is at oldest_
  std::size_t oldest_ = 0;
  std::string current_;
  bool current_cut_ = false;
};

// `text`, then a blank line, "last lines of the server's stderr:" and `last_lines` on lines of
// their own. Unchanged when `last_lines` is empty or `text` already carries such a block (a
// failure text that quotes the transport's own).
std::string with_server_stderr(std::string text, std::string_view last_lines);
// `text` without the block that with_server_stderr appended: what the connection side said.
std::string_view without_server_stderr(std::string_view text);

}  // namespace korvane
