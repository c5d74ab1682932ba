/*
 * Turns JSON text into a Json tree by recursive descent over one shared cursor. read_document
 * reads one value between optional white space and demands that nothing follows; read_value picks
 * a reader by the first byte, and objects and arrays call it again for their members, writing
 * straight into the parent's storage. A false result ends the whole read, leaving the cursor and
 * the partly filled tree as they are. read_plain_json then drops both, while
 * read_json_or_discarded goes on to the library with lone surrogate escapes replaced.
 */
#include "records/json_fast_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "records/json_bytes.hpp"
#include "records/json_surrogates.hpp"

namespace korvane {
namespace {

using json_bytes::find_special;
using json_bytes::is_space;
using json_bytes::utf8_sequence_length;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

class PlainJsonReader {
 public:
  // Holds pointers into the text and no copy, so the text must outlive the reader. One reader
  // serves one document, as the cursor does not go back to the start.
  PlainJsonReader(std::string_view text, std::size_t max_depth)
      : p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

  bool read_document(Json& out) {
    skip_space();
    if (!read_value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  // The next unread byte. It may equal end_, so each dereference comes after a comparison with
  // end_.
  const char* p_;
  const char* const end_;
  const std::size_t max_depth_;

  void skip_space() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }

  // Moves the cursor only on a match, so a caller can try one character and then another.
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool take_word(std::string_view word) {
    // The length is compared first, so the view does not reach past the end. What follows the word
    // is left to the caller: in "truex" the x fails as a missing comma, bracket or end of text.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // Every branch assigns `out` whole, so a repeated key's later value replaces the earlier one.
  bool read_value(Json& out, std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      // The outermost container has depth 1. With a limit of 1, [1] is read and [[1]] is refused.
      case '{': return read_object(out, depth + 1);
      case '[': return read_array(out, depth + 1);
      case '"': {
        ++p_;
        std::string text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        if (!take_word("true")) return false;
        out = true;
        return true;
      case 'f':
        if (!take_word("false")) return false;
        out = false;
        return true;
      case 'n':
        if (!take_word("null")) return false;
        out = nullptr;
        return true;
      default: return read_number(out);
    }
  }

  bool read_object(Json& out, std::size_t depth) {
    // Checked before going deeper, which bounds the recursion and so the stack used.
    if (depth > max_depth_) return false;
    ++p_;
    out = Json(Json::value_t::object);
    auto& members = *out.get_ptr<Json::object_t*>();
    skip_space();
    if (take('}')) return true;
    for (;;) {
      // A key is demanded after each comma too, so {"a":1,} is refused here.
      if (!take('"')) return false;
      std::string key;
      if (!read_string(key)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      // For a repeated key this is the slot already filled, which read_value overwrites.
      if (!read_value(members[std::move(key)], depth)) return false;
      skip_space();
      if (take(',')) {
        skip_space();
        continue;
      }
      return take('}');
    }
  }

  bool read_array(Json& out, std::size_t depth) {
    if (depth > max_depth_) return false;
    ++p_;
    out = Json(Json::value_t::array);
    auto& items = *out.get_ptr<Json::array_t*>();
    skip_space();
    if (take(']')) return true;
    for (;;) {
      // The new element's reference is used only during this call; the next emplace_back may move
      // the elements. After a trailing comma read_value meets the bracket and fails in
      // read_number.
      if (!read_value(items.emplace_back(), depth)) return false;
      skip_space();
      if (take(',')) {
        skip_space();
        continue;
      }
      return take(']');
    }
  }

  // After the opening quote; leaves p_ past the closing one.
  bool read_string(std::string& out) {
    // Start of the bytes not yet copied to out. They are appended in one piece when a quote or a
    // backslash ends the run.
    const char* run = p_;
    for (;;) {
      p_ = find_special(p_, end_);
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c == '\\') {
        out.append(run, p_);
        ++p_;
        if (!read_escape(out)) return false;
        run = p_;
        continue;
      }
      // JSON allows control characters in a string only as escapes.
      if (c < 0x20) return false;
      const std::size_t length = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                                      reinterpret_cast<const unsigned char*>(end_));
      // Zero means no acceptable sequence starts here; going on would also leave the cursor in
      // place forever.
      if (length == 0) return false;
      p_ += length;
    }
  }

  // Four hex digits, the highest first: 00e9 gives 0xE9. On failure the cursor may stand among the
  // digits, so callers give up or put it back.
  bool read_hex4(std::uint32_t& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      value <<= 4;
      if (is_digit(c)) value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool read_escape(std::string& out) {
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t code_point = 0;
    if (!read_hex4(code_point)) return false;
    std::uint32_t low = 0;
    if (code_point >= 0xD800 && code_point <= 0xDBFF && take_low_surrogate(low)) {
      // Each half carries ten bits. For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
    } else if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      code_point = kReplacementCharacter;  // half a pair, as without_lone_surrogates reads it
    }
    json_bytes::append_utf8(out, code_point);
    return true;
  }

  // The escape of a low surrogate, taken only when it is one: anything else is read on its own.
  bool take_low_surrogate(std::uint32_t& low) {
    const char* const start = p_;
    if (take('\\') && take('u') && read_hex4(low) && low >= 0xDC00 && low <= 0xDFFF) return true;
    // Goes back to the backslash, so that after a lone high half the next escape, such as \n, is
    // still read by read_string.
    p_ = start;
    return false;
  }

  // Integers become unsigned (no sign) or signed (a minus sign) values, and floating values when
  // they do not fit; a float out of range is left to the library, which reports it.
  bool read_number(Json& out) {
    // Kept before the sign, as from_chars below converts the whole token, minus included.
    const char* start = p_;
    const bool negative = take('-');
    if (p_ == end_) return false;
    if (*p_ == '0') {
      // A leading zero stands alone: in 01 the 1 stays unread and the caller fails on it.
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      integral = false;
    }
    // 5 is stored unsigned and -5 signed. 18446744073709551616, one above the unsigned range,
    // fails the conversion and falls through to the floating value.
    if (integral) {
      if (negative) {
        std::int64_t value = 0;
        if (auto [end, error] = std::from_chars(start, p_, value); error == std::errc() && end == p_) {
          out = value;
          return true;
        }
      } else {
        std::uint64_t value = 0;
        if (auto [end, error] = std::from_chars(start, p_, value); error == std::errc() && end == p_) {
          out = value;
          return true;
        }
      }
    }
    double value = 0;
    auto [end, error] = std::from_chars(start, p_, value);
    // 1e400 does not fit a double, so it ends here without a value.
    if (error != std::errc() || end != p_ || !std::isfinite(value)) return false;
    out = value;
    return true;
  }
};

}  // namespace

std::optional<Json> read_plain_json(std::string_view text, std::size_t max_depth) {
  Json value;
  PlainJsonReader reader(text, max_depth);
  if (!reader.read_document(value)) return std::nullopt;
  return value;
}

Json read_json_or_discarded(std::string_view text) {
  // Moved out to spare a copy of the tree. No value may mean malformed text or only something this
  // reader leaves to the library.
  if (auto value = read_plain_json(text)) return std::move(*value);
  // Must live until the parse ends, since the view that is parsed may point into it.
  std::string mended;
  return Json::parse(without_lone_surrogates(text, mended), nullptr, false);
}

}  // namespace korvane
