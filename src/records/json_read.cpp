/*
 * Reads single JSON values into typed members and words the failures. Each read_json overload
 * checks the value's kind, then stores it or returns a text built by the invalid_* functions,
 * which describe the value found through describe_json_value. The output is written only after the
 * whole value has been read, so a failed read leaves it as it was. Conversion is strict: a number
 * is not taken for a string, nor a floating value for an integer.
 */
#include "records/json_read.hpp"

#include <charconv>
#include <limits>

namespace korvane {
namespace {

// Escapes quotes, backslashes and three white space characters; other bytes, further control
// characters included, pass unchanged.
std::string quoted_debug(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// Shortest digits that read back as the same double, without an exponent. A whole number gets ".0"
// so that it does not look like an integer: 1 gives "1.0".
std::string float_text(double d) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest ones need over 300 after it.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buf, end) : std::to_string(d);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Shared by the unsigned overloads; Int sets the upper bound. For 16 bits, 65535 is stored, 70000
// is an invalid value, and 5.0 is an invalid type because it is held as a floating value.
template <class Int>
ReadStatus read_unsigned(const OrderedJson& v, Int& out, std::string_view type_name) {
  constexpr auto max = std::numeric_limits<Int>::max();
  // Tested first because is_number_integer is also true for unsigned values, and one above the
  // signed range would not survive get<std::int64_t>.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return std::unexpected(invalid_value(v, type_name));
    out = static_cast<Int>(n);
    return {};
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into the largest 64-bit value.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return std::unexpected(invalid_value(v, type_name));
    out = static_cast<Int>(n);
    return {};
  }
  return std::unexpected(invalid_type(v, type_name));
}

}  // namespace

std::string describe_json_value(const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::null: return "null";
    case OrderedJson::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case OrderedJson::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case OrderedJson::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case OrderedJson::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case OrderedJson::value_t::string: return "string " + quoted_debug(value.get_ref<const std::string&>());
    case OrderedJson::value_t::array: return "sequence";
    case OrderedJson::value_t::object: return "map";
    // Binary and discarded values end up here.
    default: return "value";
  }
}

// For a value of the wrong kind, for example "invalid type: integer `5`, expected a string".
std::string invalid_type(const OrderedJson& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

// For a value of the right kind but out of range, for example "invalid value: integer `70000`,
// expected u16".
std::string invalid_value(const OrderedJson& found, std::string_view expected) {
  return "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// The wording depends on the count: one name stands alone, two are joined by "or", and three give
// "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view value, std::span<const std::string_view> variants) {
  std::string text = "unknown variant `" + std::string(value) + "`, expected ";
  if (variants.size() == 2) {
    return text + "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  }
  text += variants.size() == 1 ? "" : "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) text += ", ";
    text += "`" + std::string(variants[i]) + "`";
  }
  return text;
}

std::string too_many_elements(std::size_t count, JsonSource source) {
  // Text input is reported as a parser would that met more input where it expected the closing
  // bracket, so the count goes unused.
  if (source == JsonSource::Text) return "trailing characters";
  return invalid_length(count, "fewer elements in array");
}

ReadStatus read_json(const OrderedJson& v, JsonSource, std::string& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

ReadStatus read_json(const OrderedJson& v, JsonSource, bool& out) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

ReadStatus read_json(const OrderedJson& v, JsonSource, std::uint64_t& out) { return read_unsigned(v, out, "u64"); }
ReadStatus read_json(const OrderedJson& v, JsonSource, std::uint32_t& out) { return read_unsigned(v, out, "u32"); }
ReadStatus read_json(const OrderedJson& v, JsonSource, std::uint16_t& out) { return read_unsigned(v, out, "u16"); }

// Null clears the member. Anything else must be a string, and a failure says "a string" without
// mentioning null.
ReadStatus read_json(const OrderedJson& v, JsonSource source, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::string text;
  if (auto status = read_json(v, source, text); !status) return status;
  out = std::move(text);
  return {};
}

ReadStatus read_json(const OrderedJson& v, JsonSource source, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  // Filled aside and moved over at the end, so entries already in the output are replaced, not
  // merged, and survive a failure on a later member.
  std::map<std::string, std::string> entries;
  for (const auto& [key, value] : v.items()) {
    std::string text;
    if (auto status = read_json(value, source, text); !status) return status;
    // A key met again takes the later value. A null value has already failed above, since entries
    // hold plain strings.
    entries.insert_or_assign(key, std::move(text));
  }
  out = std::move(entries);
  return {};
}

}  // namespace korvane
