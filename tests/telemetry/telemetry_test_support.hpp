#pragma once
// Small helpers shared by the telemetry tests (besides the folder and file ones of support/): a
// line start the redactor must mask, and a fixed date.
#include <chrono>
#include <string_view>

#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane::testing {

// Secrets that open a line the redactor must still mask however long the rest of it is.
inline constexpr std::string_view kHostilePrefix = "password=hunter2 Authorization: Bearer abc.def ";

// 2025-03-14 plus `hours`, in UTC.
inline std::chrono::system_clock::time_point march_14_2025(int hours = 0) {
  using namespace std::chrono;
  return sys_days{year{2025} / March / 14} + std::chrono::hours{hours};
}

}  // namespace korvane::testing
