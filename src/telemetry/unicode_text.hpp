#pragma once
// Small readers of valid UTF-8 text shared by the log tail and the OAuth callback's request line.
#include <cstddef>
#include <string_view>

namespace korvane {

// Decodes the code point at `at` of valid UTF-8 and sets `length` to its size in bytes.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length);

// Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);

}  // namespace korvane
