#pragma once
// A warning that the other side of a connection can make us write as often as it likes (a
// server printing its own logs where its messages go, a client sending what we cannot use).
// The first few are written in full; after them the log only says how many more there were.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace korvane {

struct RepeatLimits {
  std::size_t in_full = 10;
  // The count of those held back is written at most this often, and once more at the end.
  std::chrono::steady_clock::duration count_interval = std::chrono::seconds(10);
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

// Counts go to the default log target at warn level, where the warnings they stand for go.
// Used on the loop only.
class RepeatedWarning {
 public:
  // `count_text` is the count line with "{}" where the count goes, for example
  // "mcp: {} more lines from the server that cannot be read were skipped".
  explicit RepeatedWarning(std::string count_text, RepeatLimits limits = {});
  // The connection is over: what is still held back is counted in the log.
  ~RepeatedWarning();
  RepeatedWarning(const RepeatedWarning&) = delete;
  RepeatedWarning& operator=(const RepeatedWarning&) = delete;

  // True when this occurrence is to be written in full. Otherwise it is held back, and the count
  // is written by the first one held back once the interval has passed since the first one held
  // back after the last count: so counts are at least an interval apart, and nothing wakes up to
  // write one while the other side is quiet.
  bool admit();
  // Writes the count of those held back since the last count, if there are any.
  void write_count();

 private:
  const std::string count_text_;
  const RepeatLimits limits_;
  std::size_t written_ = 0;
  std::size_t held_back_ = 0;
  std::optional<std::chrono::steady_clock::time_point> interval_start_;
};

}  // namespace korvane
