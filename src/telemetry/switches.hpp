#pragma once
// The user's two telemetry switches and the installation id, process-wide.
//
// The switches are plain lock-free bytes: the crash handlers read them inside a signal handler,
// and a change made by the preferences command must reach the next event without a lock.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// On from process start, so a crash before the preferences are loaded is still reported.
extern std::atomic<bool> crash_reports_enabled;
// Off from process start; only the loaded preferences switch it on.
extern std::atomic<bool> analytics_enabled;

static_assert(std::atomic<bool>::is_always_lock_free, "the crash handlers read the switches");

// The installation id as the analytics distinct id: set once, the first value wins.
// Returns false when a value was already set (the new one is discarded).
bool set_distinct_id(std::string id);
// No value until set_distinct_id ran; afterwards always the same text.
std::optional<std::string_view> distinct_id();

}  // namespace korvane
