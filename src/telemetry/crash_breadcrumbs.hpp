#pragma once
// The trail of recent events attached to crash reports: a fixed ring of fixed-size slots,
// filled by ordinary code, that a fatal-signal handler can read without allocating.
#include <cstddef>
#include <string_view>
#include <vector>

#include "telemetry/crash_event.hpp"

namespace korvane {

inline constexpr std::size_t kMaxCrashBreadcrumbs = 100;

// Keeps the newest 100; longer texts are cut at a character boundary. Unredacted here: the
// redactor runs before a report leaves the program.
void add_crash_breadcrumb(std::string_view category, std::string_view message, std::string_view level = "info");

// The kept breadcrumbs, oldest first.
std::vector<CrashBreadcrumb> crash_breadcrumbs();

// Signal-safe: one line "breadcrumb<TAB>ms<TAB>level<TAB>category<TAB>message" per kept
// breadcrumb, oldest first, texts escaped; slots being written at that moment are skipped.
void write_crash_breadcrumbs(int fd) noexcept;

// Forgets every breadcrumb (tests).
void clear_crash_breadcrumbs();

}  // namespace korvane
