/*
 * Builds test texts from a fixed table, repeated units and seeded generators, which token_corpus
 * joins in a set order, so a text keeps its index from run to run. The generators take raw
 * std::mt19937 values and reduce them with %, not with a standard distribution, whose results may
 * differ between libraries; the same seed therefore gives the same texts everywhere. Adding,
 * removing or reordering a draw changes what follows it in that seed's sequence.
 */
#include "catalog/token_corpus.hpp"

#include "records/json_bytes.hpp"

#include <random>

namespace korvane::testing {
namespace {

// The entries are plain char pointers, so a text ends at its first zero byte and cannot contain
// one. Marks written as \x escapes are UTF-8 bytes, and a literal is closed and reopened where the
// next letter is a hex digit: in "\xcc\x96" "a" the a would otherwise be read as part of the
// escape.
const char* const kFixedTexts[] = {
    // English prose with contractions in every case.
    "The quick brown fox jumps over the lazy dog. It's what we've all heard; they'll say you'd "
    "known, and I'm sure she's right. DON'T SHOUT, WE'VE HEARD. We'Re fine, it'S ok, I'M HERE, "
    "you'Ll see, He'D go. O'Neil's rock'n'roll isn't y'all's.",
    "Model Context Protocol servers expose tools, resources and prompts. A client lists them, estimates "
    "how many tokens each definition costs, and weighs that against a context budget of 128,000 tokens.",
    "   leading spaces, trailing spaces   ",
    "HTTPServerError XMLHttpRequest getHTTPResponseCode iPhone eBay McDonald camelCaseWord snake_case_word",
    // Source code.
    "#include <vector>\n\nint main(int argc, char** argv) {\n    std::vector<int> v{1, 2, 3};\n"
    "    for (auto& x : v) x *= 2;  // double\n    return v.size() > 2 ? 0 : 1;\n}\n",
    "def parse(text: str) -> dict:\n\t\"\"\"Parse it.\"\"\"\n\tif not text:\n\t\treturn {}\n\treturn "
    "json.loads(text)\r\n\r\nclass Foo(Bar):\r\n    pass\r\n",
    "const f = async (a, b) => { await fetch(`/api/${a}?q=${b}`); return a ?? b; };\n// TODO: fix\n"
    "/* block */ let x = 0x1F; x <<= 2; x >>>= 1; if (x !== 3 && !y || z) {}\n",
    "SELECT id, name FROM users WHERE email LIKE '%@example.com' AND created_at >= '2024-01-01';",
    // JSON schemas, compact and pretty.
    "{\"description\":\"Search the web\",\"inputSchema\":{\"properties\":{\"count\":{\"default\":10,"
    "\"maximum\":50,\"minimum\":1,\"type\":\"integer\"},\"query\":{\"description\":\"The search "
    "terms\",\"type\":\"string\"}},\"required\":[\"query\"],\"type\":\"object\"},\"name\":\"web_search\"}",
    "{\n  \"type\": \"object\",\n  \"properties\": {\n    \"path\": {\n      \"type\": \"string\",\n"
    "      \"pattern\": \"^[a-z0-9_/.-]+$\"\n    },\n    \"recursive\": { \"type\": \"boolean\" }\n  },\n"
    "  \"additionalProperties\": false\n}",
    "{\"enum\":[\"a\",\"b\"],\"$ref\":\"#/$defs/Item\",\"x\":-1.5e-7,\"u\":\"\\u00e9\\n\\t\"}",
    // CJK.
    "日本語のテキストを正しく数えることができますか。東京は日本の首都です。",
    "中文文本测试：机器学习模型需要大量的训练数据。",
    "한국어 텍스트도 포함됩니다. 안녕하세요, 세계!",
    "全角スペース　と　半角 スペース、カタカナｶﾀｶﾅ。",
    // Emoji.
    "Party 🎉🎉🎉 family 👨‍👩‍👧‍👦 flags 🇫🇷🇯🇵 skin 👍🏽 keycap 1️⃣ heart ❤️ astral 𝕳𝖊𝖑𝖑𝖔 😀😃😄",
    // Combining marks and scripts with marks.
    "e\xcc\x81 a\xcc\x80\xcc\x81 n\xcc\x83o Z\xcd\x91\xcd\x8c\xcd\x9b\xcc\x96" "a\xcc\xb7l\xcd\x99go "
    "\xcc\x81leading mark, x\xcc\xb8, \xcc\x81\xcc\x82\xcc\x83 marks only",
    "नमस्ते दुनिया, हिन्दी पाठ। ภาษาไทยไม่มีช่องว่าง العَرَبِيَّة עִבְרִית Ελληνικά Кириллица",
    "ǅemal ǈubljana ᾈ ʰʲ ˢ ǄǅǆǇ",  // title case and modifier letters
    // Digits.
    "12345678901234567890123 3.14159265358979 1,000,000 2024-06-30T12:34:56Z 0x7fffffff",
    "٠١٢٣٤٥٦٧٨٩ ۰۱۲۳ ०१२३४५६७ ²³¹ ½¼¾ ⅧⅫ ①②③ 𝟘𝟙𝟚𝟛𝟜",
    "000000000000000000000000000000000000000000000000000000000000000000000000000",
    // White space.
    "a  b   c    d\t\te\n\nf\n\n\n\ng \n h\r\n\r\ni\u00a0j\u3000k\u2003l\u2028m\u2029n \t \n \t x",
    "\n", " ", "  ", "\t", "\r\n", " \n", "\n ", "x ", " x", "x  ", "  x", "\n\n \t\n  ", "!\n\n/", " !!\r\n//",
    "trailing newline\n", "trailing spaces   ", "\v\f\v vertical tab and form feed",
    // Special tokens spelled as text.
    "<|endoftext|>", "Hello <|endoftext|> world <|endofprompt|><|fim_prefix|><|im_start|>",
    // Long runs that exercise the merge of long pieces.
    "", "a", "'s", "'", "''", "'S's", "x's", "X'LL", "a'b", "$'re",
};

// The count is in units, not bytes: 300 copies of a three-byte character make 900 bytes. Zero
// copies give an empty string.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Characters the pre-split's rules treat differently, to be shuffled together.
const char32_t kEdgeAlphabet[] = {
    U'a', U'b', U's', U't', U'r', U'e', U'v', U'm', U'l', U'd', U'S', U'T', U'R', U'E', U'V', U'M', U'L', U'D',
    U'X', U'Q', U'\'', U'\'', U'\'', U'0', U'7', U'9', U' ', U' ', U' ', U'\t', U'\n', U'\r', U'\v', U'/', U'/',
    U'!', U'"', U'#', U'.', U',', U'{', U'}', U'_', U'-', U'\\', U'\u00a0', U'\u3000', U'\u2028', U'\u0085',
    U'\ufeff', U'\u0301', U'\u0308', U'\u20dd', U'\u01c5', U'\u02b0', U'\u00e9', U'\u00c9', U'\u00df', U'\u0130',
    U'\u3042', U'\u4e2d', U'\uac00', U'\u0663', U'\u00bd', U'\u2167', U'\u00b2', U'\u200d', U'\u00ad',
    U'\U0001F600', U'\U0001F3FD', U'\U0001D400', U'\u2019', U'\u017f', U'\u212a', U'\u0627', U'\u064e',
};

}  // namespace

void append_utf8(std::string& out, char32_t cp) { json_bytes::append_utf8(out, cp); }

// Returns exactly count scalar values, drawing again for each one it rejects. random_unicode_texts
// relies on that when it indexes the result in blocks of 40.
std::vector<char32_t> random_code_points(std::uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::vector<char32_t> points;
  // The count must not be negative, as the cast would turn it into a huge size.
  points.reserve(static_cast<std::size_t>(count));
  while (static_cast<int>(points.size()) < count) {
    // Mostly the planes where text lives, some of everything else.
    char32_t cp;
    // The ranges overlap on purpose of weighting: ASCII can come from every case but 4, while case
    // 4 yields only U+10000 to U+2FFFF. Two of the six labels share the range below U+10000, so
    // about a third of the draws go there.
    switch (rng() % 6) {
      case 0: cp = rng() % 0x80; break;
      case 1: cp = rng() % 0x800; break;
      case 2: case 3: cp = rng() % 0x10000; break;
      case 4: cp = 0x10000 + rng() % 0x20000; break;
      default: cp = rng() % 0x110000; break;
    }
    // Surrogates have no valid UTF-8 form. Skipping the push leaves the size unchanged, so the
    // loop draws a replacement.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    points.push_back(cp);
  }
  return points;
}

std::vector<std::string> split_edge_texts(std::uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::vector<std::string> texts;
  for (int t = 0; t < count; ++t) {
    std::string text;
    // Between 1 and 60 characters, so no text is empty; in bytes a text can be up to four times as
    // long.
    const int length = 1 + static_cast<int>(rng() % 60);
    // Each array entry is equally likely, so repeated entries act as weights: the apostrophe and
    // the space stand there three times and come up about three times as often as the letter a.
    for (int i = 0; i < length; ++i) append_utf8(text, kEdgeAlphabet[rng() % std::size(kEdgeAlphabet)]);
    texts.push_back(std::move(text));
  }
  return texts;
}

std::vector<std::string> token_corpus() {
  std::vector<std::string> corpus(std::begin(kFixedTexts), std::end(kFixedTexts));
  corpus.push_back(repeat(" ", 700));
  // White space of different kinds is broken up by a single letter and a newline, and the text
  // ends in 129 spaces with nothing after them.
  corpus.push_back(repeat(" ", 300) + "x" + repeat("\t", 200) + "\n" + repeat(" ", 129));
  corpus.push_back(repeat("=", 500) + repeat("-", 257));
  corpus.push_back(repeat("a", 1000));
  // 800 lower-case letters, then 200 in which the case changes at every letter.
  corpus.push_back(repeat("ab", 400) + repeat("Ab", 100));
  corpus.push_back(repeat("\xe4\xb8\xad", 300));  // 中 x 300: one long piece of three-byte characters
  // U+1F600 as four bytes, 800 bytes in all.
  corpus.push_back(repeat("\xf0\x9f\x98\x80", 200));
  // Cut into groups of three, as o200k does with digits, 3001 digits make 1000 full groups and
  // leave one over.
  corpus.push_back(repeat("9", 3001));
  // Nothing but line breaks, changing from LF to CRLF after the first 150.
  corpus.push_back(repeat("\n", 150) + repeat("\r\n", 80));
  corpus.push_back("aGVsbG8gd29ybGQgdGhpcyBpcyBhIGxvbmcgYmFzZTY0IGJsb2IgdGhhdCBzaG91bGQgbWVyZ2UgaW4gYSBsb25nIHBpZWNl"
                   "/+==" + repeat("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo", 20));
  // These hex digits are all letters, so the 1024 characters form a run that no digit interrupts.
  corpus.push_back(repeat("deadbeefcafebabe", 64));
  for (auto& text : split_edge_texts(7, 400)) corpus.push_back(std::move(text));
  // The predicate accepts everything, so each of these texts has exactly 40 code points.
  for (auto& text : random_unicode_texts(11, 400, [](char32_t) { return true; })) corpus.push_back(std::move(text));
  return corpus;
}

}  // namespace korvane::testing
