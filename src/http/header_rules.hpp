#pragma once
// Checks for request header fields before anything is sent: a name must be an HTTP token and a
// value must not smuggle a line break or another control byte into the request.
#include <expected>
#include <string>
#include <string_view>

namespace korvane {

// 1 to 65,535 bytes, each an ASCII letter, digit or one of !#$%&'*+-.^_`|~.
bool is_valid_header_name(std::string_view name);

// No byte 0-8, 10-31 or 127; a tab and bytes of non-ASCII characters are allowed.
bool is_valid_header_value(std::string_view value);

// The lower-case form under which header names are compared and kept.
std::string lowercase_header_name(std::string_view name);

// Checks one field. The error is the text shown to the user:
// "invalid header name {name}: invalid HTTP header name" or
// "invalid value for header {name}: failed to parse header value".
std::expected<void, std::string> check_header_field(std::string_view name, std::string_view value);

}  // namespace korvane
