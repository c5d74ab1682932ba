// The fast reader and the compact writer against the library they stand in for: the same values
// (number types included) and the same text, or, for the reader, no value where the library has
// the last word.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "records/json_compact_writer.hpp"
#include "records/json_fast_reader.hpp"
#include "records/json_surrogates.hpp"
#include "records/json_text.hpp"

namespace korvane {
namespace {

// The library's == takes 1 and 1.0 as equal; the reader must give the very same types.
bool same_tree(const Json& a, const Json& b) {
  // Type tags are compared at every level, so a signed 5 and an unsigned 5 differ here even though
  // the library's == takes them as equal.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // Must come before the paired walk, which tests only `ia` against its end: with a shorter `b`,
    // `ib` would be dereferenced past its last member.
    if (a.size() != b.size()) return false;
    // Both objects hold their members sorted by key, so stepping the two iterators together pairs
    // equal keys whatever order the texts had them in.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !same_tree(*ia, *ib)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_tree(a[i], b[i])) return false;
    }
    return true;
  }
  // -0.0 == 0.0 holds, so the sign bit is compared as well; a reader that turned -0.0 into 0.0
  // would otherwise pass.
  if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
  return a == b;
}

// What the library makes of the text, its lone surrogates taken as U+FFFD: its value, or none.
std::optional<Json> library_read(std::string_view text) {
  // Holds the rewritten text when a lone surrogate was found. The view handed to the parser may
  // point into it, so it has to outlive the parse.
  std::string mended;
  Json value = Json::parse(without_lone_surrogates(text, mended), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// What `read_plain_json` is expected to do with a text. LeavesToTheLibrary means it returns no
// value, which does not make the text invalid: 1e-400 is left too, yet the library reads it.
enum class Reader { Takes, LeavesToTheLibrary };

TEST(JsonFastReader, ReadsAsTheLibraryDoesOrLeavesTheTextToIt) {
  // The row of large integers sits on the type borders: 18446744073709551615 still fits an
  // unsigned 64-bit integer and one more becomes a double; -9223372036854775808 still fits a
  // signed one and one less becomes a double.
  const std::pair<std::string, Reader> cases[] = {
      {R"({"b":1,"a":[true,false,null],"c":{"d":"x","e":{}},"f":[]})", Reader::Takes},
      {" \t\r\n[1, -1, 0, -0, 1.5, -2.5e10, 1E2, 1e-2, 0.0, -0.0]\n ", Reader::Takes},
      {"[18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809]", Reader::Takes},
      {R"("\u00e9\ud83d\ude00\n\t\"\\\/\b\f\r\u0000\u001F\uABCD")", Reader::Takes},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC \x7F\"", Reader::Takes},
      {R"({"a":1,"a":{"x":2},"b":3,"a":[4]})", Reader::Takes},  // the last of repeated keys
      {R"({"long key that is past the short form":"and a value that is past it too, with \"escapes\""})",
       Reader::Takes},
      {"\"\"", Reader::Takes},
      {"0", Reader::Takes},
      {"true", Reader::Takes},
      {"null", Reader::Takes},
      {"\xEF\xBB\xBF{}", Reader::LeavesToTheLibrary},  // a byte order mark
      {"1e400", Reader::LeavesToTheLibrary},           // out of range: the library words the error
      {"[-1e400]", Reader::LeavesToTheLibrary},
      {"1e-400", Reader::LeavesToTheLibrary},  // underflow: the library's own rounding
      {R"({"a":})", Reader::LeavesToTheLibrary},
      {"[1,]", Reader::LeavesToTheLibrary},
      {R"({"a":1,})", Reader::LeavesToTheLibrary},
      {R"({"a" 1})", Reader::LeavesToTheLibrary},
      {"{1:2}", Reader::LeavesToTheLibrary},
      {"[1 2]", Reader::LeavesToTheLibrary},
      {"01", Reader::LeavesToTheLibrary},
      {"1.", Reader::LeavesToTheLibrary},
      {".5", Reader::LeavesToTheLibrary},
      {"+1", Reader::LeavesToTheLibrary},
      {"-", Reader::LeavesToTheLibrary},
      {"1e", Reader::LeavesToTheLibrary},
      {"1e+", Reader::LeavesToTheLibrary},
      {"\"a\x01\"", Reader::LeavesToTheLibrary},  // a raw control character
      {std::string("\"a\0b\"", 5), Reader::LeavesToTheLibrary},
      {R"("\ud800")", Reader::Takes},  // a lone surrogate: U+FFFD
      {R"("\udc00")", Reader::Takes},
      {R"("\ud800\u0041")", Reader::Takes},
      {R"("\ud800\udc0")", Reader::LeavesToTheLibrary},
      {R"("\u12g4")", Reader::LeavesToTheLibrary},
      {R"("\q")", Reader::LeavesToTheLibrary},
      {"\"\xC0\x80\"", Reader::LeavesToTheLibrary},          // overlong
      {"\"\xED\xA0\x80\"", Reader::LeavesToTheLibrary},      // a surrogate written as UTF-8
      {"\"\xF4\x90\x80\x80\"", Reader::LeavesToTheLibrary},  // past U+10FFFF
      {"\"\xC3\"", Reader::LeavesToTheLibrary},              // a sequence cut short
      {"\"\xFF\"", Reader::LeavesToTheLibrary},
      {"\"abc", Reader::LeavesToTheLibrary},
      {"\"abcdefghijklmnopqrstuvwxyz", Reader::LeavesToTheLibrary},  // unterminated past one 16-byte block
      {"[1] x", Reader::LeavesToTheLibrary},
      {"", Reader::LeavesToTheLibrary},
      {"   ", Reader::LeavesToTheLibrary},
      {"tru", Reader::LeavesToTheLibrary},
      {"nul", Reader::LeavesToTheLibrary},
      {"[true false]", Reader::LeavesToTheLibrary},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto fast = read_plain_json(text);
    const auto library = library_read(text);
    EXPECT_EQ(fast.has_value(), expected == Reader::Takes);
    if (fast) {
      // A value for a text the library refuses is a failure in itself, and `*library` below needs
      // one to be there.
      ASSERT_TRUE(library.has_value());
      EXPECT_TRUE(same_tree(*fast, *library)) << fast->dump() << " / " << library->dump();
    }
  }
}

// The second argument is the deepest nesting allowed, counted over arrays and objects alike: with
// 4, four open brackets pass and five do not; three nested objects exceed 2.
TEST(JsonFastReader, LeavesTextsNestedPastTheLimitToTheCaller) {
  EXPECT_TRUE(read_plain_json(std::string(4, '[') + std::string(4, ']'), 4).has_value());
  EXPECT_FALSE(read_plain_json(std::string(5, '[') + std::string(5, ']'), 4).has_value());
  EXPECT_FALSE(read_plain_json("{\"a\":{\"b\":{\"c\":1}}}", 2).has_value());
}

// Random trees with every kind of value, strings of every kind of character.
class RandomJson {
 public:
  explicit RandomJson(unsigned seed) : random_(seed) {}

  // Draws one value; `depth` bounds the recursion. At 0 the pick covers cases 0 to 6 alone, which
  // hold no children, so `tree(4)` nests at most four containers.
  Json tree(int depth) {
    switch (pick(depth > 0 ? 9 : 7)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return static_cast<std::int64_t>(random_()) - static_cast<std::int64_t>(random_());
      // The shift of 0 to 39 carries values past the signed maximum; bits pushed out at the top
      // are dropped, which is defined for unsigned types.
      case 3: return static_cast<std::uint64_t>(random_()) << pick(40);
      // Scales by 2^-40 to 2^39, giving fractions and large values of both signs that stay finite,
      // since a NaN or infinity would be dumped as null.
      case 4: return std::ldexp(static_cast<double>(random_()) - 2e9, static_cast<int>(pick(80)) - 40);
      case 5:
      case 6: return text();
      case 7: {
        Json object = Json::object();
        for (std::size_t i = pick(6); i > 0; --i) object[text()] = tree(depth - 1);
        return object;
      }
      default: {
        Json array = Json::array();
        for (std::size_t i = pick(6); i > 0; --i) array.push_back(tree(depth - 1));
        return array;
      }
    }
  }

  // Joins whole pieces, so a multi-byte character is never split and the result is valid UTF-8;
  // `dump()` would throw on anything else.
  std::string text() {
    static const std::string pieces[] = {"a", "key", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                         "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "plain words of a sentence"};
    std::string out;
    for (std::size_t i = pick(12); i > 0; --i) out += pieces[pick(std::size(pieces))];
    return out;
  }

  // The text with one byte changed, dropped or repeated.
  std::string mutated(std::string text) {
    // An empty text has no byte to change, and `pick(0)` would take a remainder by zero.
    if (text.empty()) return text;
    const std::size_t at = pick(text.size());
    static const char bytes[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'e', '.', ' ', 'u', '\x80'};
    switch (pick(3)) {
      case 0: text[at] = bytes[pick(sizeof bytes)]; break;
      case 1: text.erase(at, 1); break;
      default: text.insert(at, 1, text[at]); break;
    }
    return text;
  }

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

 private:
  std::mt19937 random_;
};

TEST(JsonFastReader, AgreesWithTheLibraryOnRandomTextsAndTheirMutations) {
  RandomJson random(20261216);
  for (int i = 0; i < 3000; ++i) {
    const Json tree = random.tree(4);
    const std::string text = tree.dump();
    const auto fast = read_plain_json(text);
    ASSERT_TRUE(fast.has_value()) << text;
    // Compared with the library's reading rather than with `tree`: a positive number made as
    // signed is unsigned once read back from text, so its type would differ from the tree's.
    ASSERT_TRUE(same_tree(*fast, *library_read(text))) << text;

    const std::string changed = random.mutated(text);
    // The change may leave the text valid or break it. No value from the fast reader is accepted
    // either way; a value must match one from the library.
    if (const auto fast_changed = read_plain_json(changed)) {
      const auto library = library_read(changed);
      ASSERT_TRUE(library.has_value()) << changed;
      ASSERT_TRUE(same_tree(*fast_changed, *library)) << changed;
    }
  }
}

// Compact, non-ASCII kept as it is, and invalid UTF-8 replaced by U+FFFD where a plain `dump()`
// would throw.
std::string library_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonCompactWriter, WritesTheLibrarysCompactText) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const Json cases[] = {
      Json::object(),
      Json::array(),
      Json::parse(R"({"b":[1,-2,3.5,null,true,false,{}],"a":{"z":"x","y":[[]]}})"),
      Json(controls + "\"\\/\x7f plain"),
      Json("caf\xC3\xA9 \xF0\x9F\x98\x80"),
      Json("bad \xFF byte and a cut \xC3"),  // replaced as the library replaces them
      Json({{"key \xFF", "value"}}),
      Json::array({0.1, 1.0, -0.0, 1e300, 5e-324, std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity()}),
      Json::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), 0}),
      Json::binary({1, 2, 3}),
  };
  // NaN and infinity have no JSON form and the library writes them as null, so the writer must
  // too.
  for (const auto& value : cases) {
    std::string written;
    append_compact(written, value);
    EXPECT_EQ(written, library_compact(value));
    EXPECT_EQ(write_compact(value), library_compact(value));
  }
  OrderedJson ordered = OrderedJson::parse(R"({"z":1,"a":[{"y":"\n","b":2.5}]})");
  EXPECT_EQ(write_compact(ordered), ordered.dump());
}

TEST(JsonCompactWriter, WritesRandomTreesAsTheLibraryDoes) {
  RandomJson random(7);
  for (int i = 0; i < 3000; ++i) {
    const Json tree = random.tree(4);
    ASSERT_EQ(write_compact(tree), library_compact(tree));
  }
}

// `write_message_text` differs from `write_compact` on invalid UTF-8: it throws the library's
// type_error instead of replacing the bytes.
TEST(JsonCompactWriter, WritesMessagesAsDumpDoesAndRefusesBadBytesWithItsError) {
  RandomJson random(11);
  for (int i = 0; i < 1000; ++i) {
    const Json tree = random.tree(4);
    ASSERT_EQ(write_message_text(tree), tree.dump());
  }
  for (const Json& bad : {Json("bad \xFF byte"), Json({{"params", {{"key \xC3", 1}}}})}) {
    std::string library_error;
    try {
      static_cast<void>(bad.dump());
    } catch (const Json::type_error& e) {
      library_error = e.what();
    }
    // An empty text would mean `dump()` did not throw, leaving nothing to compare the writer's
    // error with.
    ASSERT_FALSE(library_error.empty());
    try {
      static_cast<void>(write_message_text(bad));
      // Reached only when the writer returned normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "bad bytes were written";
    } catch (const Json::type_error& e) {
      EXPECT_EQ(e.what(), library_error);
    }
  }
}

TEST(JsonCompactWriter, QuotesATextAsAJsonString) {
  std::string out = "x=";
  append_json_string(out, "say \"hi\"\n");
  EXPECT_EQ(out, R"(x="say \"hi\"\n")");
}

}  // namespace
}  // namespace korvane
