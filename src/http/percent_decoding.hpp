#pragma once
// Percent-decoding of URL parts as received: what a client sent is read, never refused.
#include <string>
#include <string_view>

namespace korvane {

// "%XX" becomes the byte it names when both hex digits lie inside the text; every other byte,
// a "%" without two hex digits included, stays. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace korvane
