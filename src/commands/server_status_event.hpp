#pragma once
// The "server-status" window event as the commands send it.
#include <optional>
#include <string>
#include <string_view>

#include "records/json_types.hpp"
#include "window_api/app_handle.hpp"

namespace korvane {

inline constexpr std::string_view kServerStatusEvent = "server-status";

// {id, status, transport}; `transport` is left out when absent, never written as null.
OrderedJson write_server_status_event(std::string_view id, std::string_view status,
                                      const std::optional<std::string>& transport);

// A failure to emit is dropped.
void emit_server_status(AppHandle& app, std::string_view id, std::string_view status,
                        const std::optional<std::string>& transport = std::nullopt);

}  // namespace korvane
