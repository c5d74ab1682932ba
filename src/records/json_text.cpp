/*
 * Turns JSON text into a value tree and writes such trees back as text. Parsing runs in stages:
 * the nesting depth is checked on the raw text, lone surrogate escapes are mended, then the
 * library's SAX parser reports events to a builder that assembles the tree. Builder and outside
 * callers add object members through the same append function, which keeps repeated keys. The
 * UTF-8 check stands apart and is not called by the parse.
 */
#include "records/json_text.hpp"

#include <vector>

#include "records/json_compact_writer.hpp"
#include "records/json_depth.hpp"
#include "records/json_surrogates.hpp"

namespace korvane {
namespace {

using ObjectBase = std::vector<std::pair<const std::string, OrderedJson>>;

// Builds the tree itself because the library's own builder folds repeated keys into one.
class KeepingDuplicatesBuilder : public nlohmann::json_sax<OrderedJson> {
 public:
  OrderedJson root;
  std::string error;

  bool null() override { return add(OrderedJson(nullptr)); }
  bool boolean(bool v) override { return add(OrderedJson(v)); }
  bool number_integer(number_integer_t v) override { return add(OrderedJson(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(OrderedJson(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(OrderedJson(v)); }
  bool string(string_t& v) override { return add(OrderedJson(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(OrderedJson::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(OrderedJson::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // One string is enough even for nested objects, because a key is used up as soon as its value
    // starts. In {"a":{"b":1}}, "a" is moved into the outer member when the inner object opens,
    // before "b" arrives.
    pending_key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // The library prefixes its messages with "[json.exception.parse_error.N] ".
    if (auto pos = error.find("] "); pos != std::string::npos && error.starts_with("[json.exception")) {
      error.erase(0, pos + 2);
    }
    // Returning false stops the parser, so sax_parse returns false and the message kept above is
    // the one the caller gets.
    return false;
  }

 private:
  // The path of containers still open, innermost last. The pointers lead into the vectors of their
  // parents, which stay put because only the innermost container grows; its own children are
  // closed and popped by then.
  std::vector<OrderedJson*> open_;
  std::string pending_key_;

  // Puts a value where the parse currently stands and returns its address there, which open()
  // needs so that later events fill the placed container and not a temporary.
  OrderedJson* place(OrderedJson value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    OrderedJson& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    append_member(parent, std::move(pending_key_), std::move(value));
    return &static_cast<ObjectBase&>(*parent.get_ptr<OrderedJson::object_t*>()).back().second;
  }
  bool add(OrderedJson value) {
    place(std::move(value));
    return true;
  }
  bool open(OrderedJson container) {
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
};

}  // namespace

void append_member(OrderedJson& object, std::string key, OrderedJson value) {
  // The library's ordered object looks for an equal key on insertion, while its vector base simply
  // appends. The value must already be an object: get_ptr gives null for any other type.
  auto& members = static_cast<ObjectBase&>(*object.get_ptr<OrderedJson::object_t*>());
  members.emplace_back(std::move(key), std::move(value));
}

OrderedJson text_or_null(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

std::expected<OrderedJson, std::string> parse_json_text(std::string_view text) {
  // Checked on the text: the parse itself would go through, but copying the value recurses.
  if (nesting_exceeds(text)) return std::unexpected(too_deep_text());
  KeepingDuplicatesBuilder builder;
  // Declared outside the call because the parser may read a view into this string.
  std::string mended;
  // The last two arguments make the parser refuse anything after the first value and refuse
  // comments.
  bool ok = OrderedJson::sax_parse(without_lone_surrogates(text, mended), &builder,
                                   nlohmann::detail::input_format_t::json, true, false);
  if (!ok) return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return std::move(builder.root);
}

std::string write_compact(const OrderedJson& value) {
  std::string text;
  append_compact(text, value);
  return text;
}

std::string write_compact(const Json& value) {
  std::string text;
  append_compact(text, value);
  return text;
}

std::string write_pretty(const OrderedJson& value) {
  // Non-ASCII characters are written as they are, and bytes that are not UTF-8 become U+FFFD; the
  // library's default handler would throw on them.
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before its missing bytes are
    // read.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. E2 82 AC starts as 2, becomes 0x82 and then 0x20AC,
      // which is above the three-byte minimum of 0x800. C0 80 gives 0, below 0x80, and is refused.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace korvane
