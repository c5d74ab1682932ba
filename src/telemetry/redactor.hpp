#pragma once
// The one place that masks secrets and personal data in free text before it leaves the user's
// control: log tails shown for copying, crash reports and the window's error reports.
#include <string>
#include <string_view>

namespace korvane {

// Applies the eight masking patterns in their fixed order, each on the previous one's output.
// Safe to call from any number of threads at once; never fails. Invalid UTF-8 is matched as
// far as it is valid and otherwise passed through untouched.
std::string redact_text(std::string_view text);

}  // namespace korvane
