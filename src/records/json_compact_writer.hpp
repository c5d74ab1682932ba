#pragma once
// Compact JSON text written straight into a caller's buffer: the same text as the library's
// dump without indentation (bytes that are not UTF-8 replaced), several times faster, since
// runs of plain characters are copied whole instead of byte by byte.
#include <string>
#include <string_view>

#include "records/json_types.hpp"

namespace korvane {

void append_compact(std::string& out, const Json& value);
void append_compact(std::string& out, const OrderedJson& value);

// A text as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

// What dump() writes for a message: the same compact text, and the library's type_error for a
// text that is not UTF-8.
std::string write_message_text(const Json& value);

}  // namespace korvane
