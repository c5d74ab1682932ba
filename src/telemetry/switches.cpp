/*
 * Holds the switches as atomics and the id as a write-once string behind a ready flag, so reading
 * takes no lock.
 */
#include "telemetry/switches.hpp"

#include <mutex>

namespace korvane {

std::atomic<bool> crash_reports_enabled{true};
std::atomic<bool> analytics_enabled{false};

namespace {
std::once_flag distinct_id_once;
std::string distinct_id_value;
std::atomic<bool> distinct_id_ready{false};
}  // namespace

bool set_distinct_id(std::string id) {
  bool stored = false;
  std::call_once(distinct_id_once, [&] {
    distinct_id_value = std::move(id);
    // Pairs with the acquire load in distinct_id(): whoever sees true also sees the finished
    // string.
    distinct_id_ready.store(true, std::memory_order_release);
    stored = true;
  });
  return stored;
}

std::optional<std::string_view> distinct_id() {
  if (!distinct_id_ready.load(std::memory_order_acquire)) return std::nullopt;
  return std::string_view(distinct_id_value);
}

}  // namespace korvane
