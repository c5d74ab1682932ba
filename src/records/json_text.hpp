#pragma once
// Parsing JSON text and writing it in the two layouts records use.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_types.hpp"

namespace korvane {

// Parses JSON text keeping every object member in text order, repeated keys included,
// so record readers can refuse a repeated key of theirs and skip repeated unknown ones. A text
// nested deeper than kMaxMessageDepth is refused before it is parsed. Lone surrogate escapes read
// as U+FFFD.
std::expected<OrderedJson, std::string> parse_json_text(std::string_view text);

// No whitespace between tokens.
std::string write_compact(const OrderedJson& value);
std::string write_compact(const Json& value);
// Two spaces per level, ": " after keys, "[]" and "{}" when empty, no final line break.
std::string write_pretty(const OrderedJson& value);

bool is_valid_utf8(std::string_view bytes);

// An optional text as a JSON value: the text, or null.
OrderedJson text_or_null(const std::optional<std::string>& text);

// Appends a member without looking for an earlier one of the same key.
void append_member(OrderedJson& object, std::string key, OrderedJson value);

}  // namespace korvane
