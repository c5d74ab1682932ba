#pragma once
// Finding one member of a JSON object text without parsing the text, so that a message too deep
// or too damaged to parse whole can still be answered by its id.
#include <optional>
#include <string_view>

#include "records/json_types.hpp"

namespace korvane {

// The text of the value of `key` among the top-level members of the object `text` holds, found
// by walking strings, brackets and commas without reading any value. A key that occurs more than
// once gives its last value (as parsers do). None when the text is no object or the key is not
// met before the structure breaks. Keys are compared with their escapes decoded (a lone
// surrogate as U+FFFD). A plain loop, safe on any input.
std::optional<std::string_view> find_top_level_member(std::string_view text, std::string_view key);

// That member's value, when it is readable JSON within the depth limit (lone surrogate escapes
// read as U+FFFD); never throws.
std::optional<Json> read_top_level_member(std::string_view text, std::string_view key);

}  // namespace korvane
