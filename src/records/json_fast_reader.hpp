#pragma once
// A reader for the JSON that peers send, several times faster than the library's own parser:
// strings are crossed 16 bytes at a time and the tree is built in place, without a token
// buffer or a copy per value. It reads only what it can read exactly as the library would
// (same values, same number types, last of repeated keys kept); for anything else it gives no
// value and the caller asks the library, which also words the error. Half a surrogate pair in an
// escape reads as U+FFFD, as the library reads it after without_lone_surrogates.
#include <cstddef>
#include <optional>
#include <string_view>

#include "records/json_depth.hpp"
#include "records/json_types.hpp"

namespace korvane {

// The value of `text`, or none when the text is not plain JSON this reader takes (malformed
// text, a byte order mark, a number out of range, nesting deeper than `max_depth`).
std::optional<Json> read_plain_json(std::string_view text, std::size_t max_depth = kMaxMessageDepth);

// The value of `text` when it is JSON, read by the fast reader where it can; a discarded value
// when it is not. Lone surrogate escapes read as U+FFFD. For texts already checked against the
// nesting limit.
Json read_json_or_discarded(std::string_view text);

}  // namespace korvane
