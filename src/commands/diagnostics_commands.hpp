#pragma once
// What the window reports about itself, and what it reads back for diagnostics.
#include <cstdint>
#include <optional>
#include <string>

#include "window_api/command_result.hpp"
#include "window_api/app_handle.hpp"

namespace korvane {

CommandResult track_event(const std::string& event, std::optional<std::uint32_t> count);
// The line is taken but not used: the window's source positions say nothing after bundling.
CommandResult report_frontend_error(const std::string& message, const std::optional<std::string>& source,
                                    std::optional<std::uint32_t> line);
CommandResult diagnostics_log_tail(const AppHandle& app);

}  // namespace korvane
