/*
 * Occurrences go through admit(), which uses up a fixed allowance of full lines and then only
 * counts. write_count() turns that count into one log line and resets it, both when an interval
 * has passed and on destruction.
 */
#include "telemetry/repeated_warning.hpp"

#include "telemetry/logging.hpp"

namespace korvane {

RepeatedWarning::RepeatedWarning(std::string count_text, RepeatLimits limits)
    : count_text_(std::move(count_text)), limits_(std::move(limits)) {}

RepeatedWarning::~RepeatedWarning() { write_count(); }

bool RepeatedWarning::admit() {
  if (written_ < limits_.in_full) {
    ++written_;
    return true;
  }
  ++held_back_;
  const auto now = limits_.clock();
  if (!interval_start_) {
    interval_start_ = now;
  } else if (now - *interval_start_ >= limits_.count_interval) {
    // The current occurrence is already in held_back_, so this count includes it.
    write_count();
  }
  return false;
}

void RepeatedWarning::write_count() {
  if (held_back_ == 0) return;
  std::string text = count_text_;
  if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, std::to_string(held_back_));
  held_back_ = 0;
  interval_start_.reset();  // the next one held back starts the next interval
  log_event(LogLevel::Warn, kDefaultLogTarget, text);
}

}  // namespace korvane
