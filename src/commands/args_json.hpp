#pragma once
// Arguments the user typed as JSON text (tool calls, prompt gets).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_types.hpp"

namespace korvane {

// Empty or white space only (any Unicode white space): no arguments. Otherwise the whole text
// must be one JSON object, refused with "invalid JSON: {e}" where {e} names the line and column.
std::expected<std::optional<Json>, std::string> read_args_json(std::string_view text);

}  // namespace korvane
