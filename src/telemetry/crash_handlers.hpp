#pragma once
// What runs when the process crashes: a terminate handler for uncaught exceptions and
// handlers for the fatal signals. Each records one pending report (only while crash reports
// are on) and lets the process end the way it would have ended without them.
#include <filesystem>

namespace korvane {

// Creates `report_dir` and installs the handlers; a later call only moves the folder.
// Reports land as "<report_dir>/pending-<pid>-<n>.crash", written under a temporary name and
// renamed, so a half-written report is never read.
void install_crash_handlers(const std::filesystem::path& report_dir);

}  // namespace korvane
