#pragma once
// Reading back the pending reports that the crash handlers wrote.
#include <filesystem>
#include <optional>
#include <vector>

#include "telemetry/crash_event.hpp"

namespace korvane {

// The finished reports in the folder ("*.crash"), oldest name first.
std::vector<std::filesystem::path> pending_crash_reports(const std::filesystem::path& report_dir);

// The crash as an event of level "fatal" with its exception (type demangled), frames
// (outermost first), breadcrumbs and time; the identity members are left to the caller.
// No value for a file that is not a pending report.
std::optional<CrashEvent> read_pending_crash_report(const std::filesystem::path& path);

}  // namespace korvane
