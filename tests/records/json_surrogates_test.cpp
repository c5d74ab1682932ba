// Half a surrogate pair written as a \uXXXX escape (JavaScript's String.slice cutting an emoji)
// is read as U+FFFD by every reader of outside JSON, as browsers read it; a whole pair stays the
// character it encodes.
#include <gtest/gtest.h>

#include "records/json_fast_reader.hpp"
#include "records/json_scan.hpp"
#include "records/json_surrogates.hpp"
#include "records/json_text.hpp"

namespace korvane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kPartyPopper = "\xF0\x9F\x8E\x89";  // U+1F389, \ud83c\udf89

std::string replaced(std::string text) {
  for (auto at = text.find("@"); at != std::string::npos; at = text.find("@", at)) text.replace(at, 1, kReplacement);
  return text;
}

TEST(JsonLoneSurrogates, ThePrePassRewritesOnlyLoneEscapesInsideStrings) {
  struct Case {
    const char* what;
    std::string text;
    std::string mended;  // empty: the text is handed on as it is, without a copy
  };
  const std::vector<Case> cases = {
      {"lone high at the end of a string", R"(["cut \ud83c"])", R"(["cut \ufffd"])"},
      {"lone high before a non-surrogate escape", R"(["\ud83c\u0041\n"])", R"(["\ufffd\u0041\n"])"},
      {"lone high before another escape", R"(["\uD83C\t"])", R"(["\ufffd\t"])"},
      {"lone high before a high and its low", R"(["\ud83c\ud83c\udf89"])", R"(["\ufffd\ud83c\udf89"])"},
      {"lone low", R"(["\udf89 after"])", R"(["\ufffd after"])"},
      {"low then high, the wrong order", R"(["\udf89\ud83c"])", R"(["\ufffd\ufffd"])"},
      {"several in a row", R"(["\ud800\ud801\udbff\udc00\udfff"])", R"(["\ufffd\ufffd\udbff\udc00\ufffd"])"},
      {"inside a key", R"({"k\ud83c":1,"ok":"\udc00"})", R"({"k\ufffd":1,"ok":"\ufffd"})"},
      {"deep inside arrays", R"([[[[{"a":[[["x","\ud83c"]]]}]]]])", R"([[[[{"a":[[["x","\ufffd"]]]}]]]])"},
      {"after a string with an escaped quote", R"(["a\"b","\ud83c"])", R"(["a\"b","\ufffd"])"},
      {"an escape after an escaped backslash", R"(["\\\ud83c"])", R"(["\\\ufffd"])"},
      {"a valid pair", R"(["\ud83c\udf89"])", ""},
      {"a valid pair in capitals", R"(["\uD83C\uDF89"])", ""},
      {"an escaped backslash before ud83c", R"(["\\ud83c"])", ""},
      {"two escaped backslashes before ud83c", R"(["\\\\ud83c"])", ""},
      {"no surrogate at all", R"({"a":"\u00e9\u0041 plain"})", ""},
      {"outside any string", R"([\ud83c])", ""},
      {"an escape cut short", R"(["\ud83"])", ""},
      {"a lone high at the very end of the text", R"(["\ud83c)", R"(["\ufffd)"},
      {"a high before a cut escape", R"(["\ud83c\udf8"])", R"(["\ufffd\udf8"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string storage;
    const std::string_view read = without_lone_surrogates(c.text, storage);
    if (c.mended.empty()) {
      EXPECT_EQ(read.data(), c.text.data()) << "copied though nothing was lone";
      EXPECT_EQ(read.size(), c.text.size());
      EXPECT_TRUE(storage.empty());
    } else {
      EXPECT_EQ(read, c.mended);
      EXPECT_EQ(read.data(), storage.data());
    }
  }
}

// Every reader of a text, the fast one and the library's, gives the same value.
TEST(JsonLoneSurrogates, EveryReaderTakesThemAsTheReplacementCharacter) {
  struct Case {
    std::string text;
    Json value;
  };
  const std::vector<Case> cases = {
      {R"({"text":"Party \ud83c"})", Json{{"text", replaced("Party @")}}},
      {R"(["\ud83c\u0041", "\udf89", "\ud83c\udf89", "\\ud83c"])",
       Json::array({replaced("@A"), replaced("@"), kPartyPopper, "\\ud83c"})},
      {R"({"k\udc00":[[["\udbff\udbff\udfff"]]]})",
       Json{{replaced("k@"), Json::array({Json::array({Json::array({replaced("@") + "\xF4\x8F\xBF\xBF"})})})}}},
      // A byte order mark sends the text to the library's parser.
      {"\xEF\xBB\xBF" R"({"text":"\ud83c"})", Json{{"text", replaced("@")}}},
      // So does a number the fast reader leaves to it.
      {R"({"n":1e-400,"text":"\ud83c"})", Json{{"n", 0.0}, {"text", replaced("@")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.text.starts_with("\xEF") && c.text.find("e-400") == std::string::npos) {
      const auto fast = read_plain_json(c.text);
      ASSERT_TRUE(fast.has_value());
      EXPECT_EQ(*fast, c.value);
    }
    EXPECT_EQ(read_json_or_discarded(c.text), c.value);
    const auto ordered = parse_json_text(c.text);
    ASSERT_TRUE(ordered.has_value()) << ordered.error();
    EXPECT_EQ(Json(*ordered), c.value);
  }
}

TEST(JsonLoneSurrogates, TheScanMatchesKeysAndReadsMembersWithThem) {
  // Too damaged to parse whole (no closing brace), as the scan is used.
  const std::string text = R"({"na\u00efve\ud83c":"first","id":"q\udc00","result":["\ud83c",1e400)";
  const auto key = "na\xC3\xAFve" + std::string(kReplacement);
  EXPECT_EQ(find_top_level_member(text, key), R"("first")");
  EXPECT_EQ(read_top_level_member(text, key), Json("first"));
  EXPECT_EQ(read_top_level_member(text, "id"), Json(replaced("q@")));
}

}  // namespace
}  // namespace korvane
