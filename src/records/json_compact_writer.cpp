/*
 * Writes JSON values as compact text in one recursive walk that appends straight to the caller's
 * string. Strings are scanned for bytes that need attention and the stretches between them copied
 * whole; integers go through std::to_chars, and what this code does not format itself goes to the
 * library's dump. The public functions differ on text that is not UTF-8: append_json_string and
 * append_compact replace the bad bytes, write_message_text throws.
 */
#include "records/json_compact_writer.hpp"

#include <charconv>
#include <cstdint>

#include "records/json_bytes.hpp"

namespace korvane {
namespace {

template <class JsonType>
std::string library_dump(const JsonType& value) {
  // The arguments mean no indentation, non-ASCII characters left unescaped, and U+FFFD in place of
  // bad bytes instead of an exception.
  return value.dump(-1, ' ', false, JsonType::error_handler_t::replace);
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

template <class Value>
void append_integer(std::string& out, Value value) {
  // The longest 64-bit values take 20 characters, sign included, so std::to_chars cannot run out
  // of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Appends `text` quoted; false, with nothing appended, when it is not UTF-8.
bool append_utf8_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.reserve(start + text.size() + 2);
  out += '"';
  const char* run = text.data();
  const char* const end = run + text.size();
  // `run` marks the first byte not yet copied and `p` the scan position. For a, newline, b the
  // scan stops at the newline, copies "a", appends the escape and restarts the run at "b".
  for (const char* p = run;;) {
    p = json_bytes::find_special(p, end);
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const std::size_t length = json_bytes::utf8_sequence_length(reinterpret_cast<const unsigned char*>(p),
                                                                  reinterpret_cast<const unsigned char*>(end));
      if (length == 0) {
        // Takes back the quote and everything copied since, so that the caller can write the
        // string another way.
        out.resize(start);
        return false;
      }
      p += length;
      // A valid sequence needs no escape; `run` stays put and the bytes are copied with the rest
      // of the stretch.
      continue;
    }
    out.append(run, p);
    append_escape(out, c);
    run = ++p;
  }
  out.append(run, end);
  out += '"';
  return true;
}

// With Replace no string is refused, which is why the append functions below can ignore the
// result.
enum class BadBytes { Replace, Refuse };

bool append_string(std::string& out, std::string_view text, BadBytes bad) {
  if (append_utf8_string(out, text)) return true;
  if (bad == BadBytes::Refuse) return false;
  // The dump brings its own quotes and starts from the whole text, so it relies on the failed
  // attempt having left nothing behind.
  out += library_dump(Json(std::string(text)));  // the library's replacement of bad bytes
  return true;
}

// False when `bad` refuses a text that is not UTF-8; `out` is then incomplete.
template <class JsonType>
bool append_value(std::string& out, const JsonType& value, BadBytes bad) {
  switch (value.type()) {
    case nlohmann::detail::value_t::object: {
      out += '{';
      bool first = true;
      // get_ptr reads the members in place, where get would copy the whole object at each level.
      for (const auto& [key, member] : *value.template get_ptr<const typename JsonType::object_t*>()) {
        if (!first) out += ',';
        first = false;
        if (!append_string(out, key, bad)) return false;
        out += ':';
        if (!append_value(out, member, bad)) return false;
      }
      out += '}';
      return true;
    }
    case nlohmann::detail::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : *value.template get_ptr<const typename JsonType::array_t*>()) {
        if (!first) out += ',';
        first = false;
        if (!append_value(out, item, bad)) return false;
      }
      out += ']';
      return true;
    }
    case nlohmann::detail::value_t::string:
      return append_string(out, *value.template get_ptr<const std::string*>(), bad);
    case nlohmann::detail::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; return true;
    case nlohmann::detail::value_t::null: out += "null"; return true;
    case nlohmann::detail::value_t::number_integer:
      append_integer(out, value.template get<std::int64_t>());
      return true;
    case nlohmann::detail::value_t::number_unsigned:
      append_integer(out, value.template get<std::uint64_t>());
      return true;
    // The library writes NaN and the infinities as null, since JSON has no form for them.
    default:
      // Floating values (the library's shortest round-trip form), binary and discarded values.
      out += library_dump(value);
      return true;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) { append_string(out, text, BadBytes::Replace); }

void append_compact(std::string& out, const Json& value) { append_value(out, value, BadBytes::Replace); }
void append_compact(std::string& out, const OrderedJson& value) { append_value(out, value, BadBytes::Replace); }

std::string write_message_text(const Json& value) {
  std::string text;
  if (append_value(text, value, BadBytes::Refuse)) return text;
  // Reached only after a refusal; the default dump is strict and fails on the same text, so the
  // partial output is never returned.
  return value.dump();  // throws the library's error, which names the bad byte
}

}  // namespace korvane
