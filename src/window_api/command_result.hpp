#pragma once
// What a command body answers: its value as JSON text, or the error text the window shows.
#include <expected>
#include <string>
#include <string_view>

#include "records/json_text.hpp"

namespace korvane {

using CommandResult = std::expected<std::string, std::string>;

// The answer to a command that names a server the list no longer holds.
inline constexpr std::string_view kUnknownServer = "unknown server";

inline CommandResult answer_null() { return std::string("null"); }
inline CommandResult answer_json(const OrderedJson& value) { return write_compact(value); }
inline CommandResult answer_json(const Json& value) { return write_compact(value); }
inline CommandResult answer_text(const std::string& text) { return write_compact(Json(text)); }

}  // namespace korvane
