#pragma once
// The end of the newest log file, redacted, for the diagnostics view; and the same redaction of
// the last lines of any text (a child server's standard error).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvane {

struct LogTailLimits {
  std::size_t bytes = 16'384;
  std::size_t lines = 100;
};

// The last non-blank lines of the newest "mcp-korvane…log" file in `log_directory`, each
// passed through redact_text and joined by line feeds; the empty text when there is none or
// anything on the way fails. Reads only the file's end, never the whole file.
std::string read_log_tail(const std::filesystem::path& log_directory, LogTailLimits limits = {});

// The last `max_lines` lines of valid UTF-8 `text` that are not blank, a carriage return before
// a line feed removed, each passed through redact_text and joined by line feeds.
std::string redacted_last_lines(std::string_view text, std::size_t max_lines);

// Decodes UTF-8, replacing each invalid sequence (a cut character too) with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace korvane
