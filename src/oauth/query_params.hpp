#pragma once
// Reading one parameter from the query of a URL or request target. The start of a sign-in and the
// loopback listener both read "state" through this, so the value they compare is decoded alike.
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The decoded value of the first parameter called `name` (keys are compared undecoded and
// case-sensitively), or none. The query ends at the first "#" after the "?".
std::optional<std::string> find_query_param(std::string_view url, std::string_view name);

// "+" becomes a blank and "%XX" the byte it names; a "%" without two hex digits stays as it is.
// The bytes are then read as UTF-8 with U+FFFD for every invalid sequence.
std::string decode_query_value(std::string_view value);

}  // namespace korvane
