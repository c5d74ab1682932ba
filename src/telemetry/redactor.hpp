#pragma once
// The one place that masks secrets and personal data in free text before it leaves the user's
// control: log tails shown for copying, crash reports and the window's error reports.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// Applies the eight masking patterns in their fixed order, each on the previous one's output.
// Safe to call from any number of threads at once; never fails and never gives back what it
// could not mask: a step the regular-expression engine cannot finish on the whole text is
// retried line by line, and a line it cannot finish alone becomes "[redacted]". Invalid UTF-8
// is matched as far as it is valid and otherwise passed through untouched.
std::string redact_text(std::string_view text);

// The same with the engine's work for one step capped at `match_limit` (the engine's own
// default otherwise). The patterns run in linear time, so only a cap far below the default
// reaches the fallback; tests use it to show that fallback.
std::string redact_text(std::string_view text, std::uint32_t match_limit);

}  // namespace korvane
