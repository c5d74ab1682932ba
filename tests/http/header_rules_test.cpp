/*
 * Pins down which header names and values are accepted, how stored headers are looked up and
 * replaced, and how a response head is put together from single lines. The parser takes one raw
 * line at a time, line end included, and answers whether the final head is complete; interim heads
 * are passed over and later lines count as trailers. What it objects to is kept as a refusal text
 * beside that answer, so a caller needs both.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/header_rules.hpp"
#include "http/http_types.hpp"
#include "http/response_head_parser.hpp"

namespace korvane {
namespace {

TEST(HttpHeaderRules, Names) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Names are limited to ASCII letters, digits and a set of punctuation marks, so the empty name,
  // spaces, colons and non-ASCII bytes fail. Length matters too: 65535 bytes pass and 65536 do
  // not.
  const Case cases[] = {
      {"X-Api-Key", true},   {"mcp-session-id", true}, {"a", true},          {"!#$%&'*+-.^_`|~09azAZ", true},
      {"", false},           {"X Key", false},         {"X:Key", false},     {"\"quoted\"", false},
      {"tab\tname", false},  {"line\nbreak", false},   {"caf\xC3\xA9", false}, {"(paren)", false},
      {"a/b", false},        {"semi;colon", false},    {std::string(65535, 'n'), true},
      {std::string(65536, 'n'), false},
  };
  // Cut to 40 characters so that a failure on a 64 KiB name stays readable.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_header_name(c.name), c.valid) << c.name.substr(0, 40);
  }
}

TEST(HttpHeaderRules, Values) {
  struct Case {
    std::string value;
    bool valid;
  };
  // Tab is the one control character let through, and bytes from 0x80 up pass without having to be
  // valid UTF-8. The value with a NUL is built with an explicit length of 8, as it would otherwise
  // end at "nul" and be valid.
  const Case cases[] = {
      {"", true},
      {"Bearer abc.def", true},
      {"tab\tinside", true},
      {"caf\xC3\xA9 \xE2\x9C\x93", true},
      {"\x80\xFF", true},
      {"line\nbreak", false},
      {"carriage\rreturn", false},
      {std::string("nul\0byte", 8), false},
      {"bell\x07", false},
      {"escape\x1B", false},
      {"delete\x7F", false},
      {"unit\x1F", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_header_value(c.value), c.valid) << c.value;
  }
}

TEST(HttpHeaderRules, CheckFieldTexts) {
  EXPECT_TRUE(check_header_field("X-Ok", "fine"));
  auto bad_name = check_header_field("Bad Name", "v");
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error(), "invalid header name Bad Name: invalid HTTP header name");
  // A line break in a value would start a header of its own on the wire. The error names the
  // header but does not repeat the value.
  auto bad_value = check_header_field("X-Token", "a\r\nInjected: yes");
  ASSERT_FALSE(bad_value);
  EXPECT_EQ(bad_value.error(), "invalid value for header X-Token: failed to parse header value");
  // The name is checked first.
  EXPECT_EQ(check_header_field("", "\n").error(), "invalid header name : invalid HTTP header name");
}

TEST(HttpHeaderRules, LowercaseOnlyTouchesAsciiLetters) {
  EXPECT_EQ(lowercase_header_name("Mcp-Session-ID"), "mcp-session-id");
  EXPECT_EQ(lowercase_header_name("X_~09"), "x_~09");
}

TEST(HttpHeaders, LookupIgnoresCaseAndKeepsOrder) {
  HttpHeaders headers{{"Content-Type", "text/event-stream"}, {"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}};
  EXPECT_EQ(headers.get("content-type"), "text/event-stream");
  EXPECT_EQ(headers.get_all("SET-COOKIE"), (std::vector<std::string_view>{"a=1", "b=2"}));
  EXPECT_FALSE(headers.get("Mcp-Session-Id"));
  // Replaces both cookies, whatever their spelling, by a single field that takes the spelling
  // given here.
  headers.set("SET-COOKIE", "c=3");
  EXPECT_EQ(headers.get_all("set-cookie"), (std::vector<std::string_view>{"c=3"}));
  EXPECT_EQ(headers.fields().back().name, "SET-COOKIE");
}

TEST(HttpResponseHeadParser, FinalHeadAfterInterimHeads) {
  ResponseHeadParser parser;
  // None of these lines completes the head: the first blank line only ends the interim 100, and
  // the 201 head is still open after its folded field.
  for (std::string_view line : {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n",
                                "Content-Type:  application/json \r\n", "Mcp-Session-Id: abc\r\n",
                                "X-Folded: first\r\n", "  second\r\n"}) {
    EXPECT_FALSE(parser.take_line(line));
  }
  EXPECT_TRUE(parser.take_line("\r\n"));
  const HttpResponseHead& head = parser.head();
  EXPECT_EQ(head.status, 201);
  EXPECT_EQ(head.version, "HTTP/1.1");
  EXPECT_EQ(head.headers.get("content-type"), "application/json");
  EXPECT_EQ(head.headers.get("mcp-session-id"), "abc");
  // The folded line is joined to the one before it with a single space, although it was indented
  // by two.
  EXPECT_EQ(head.headers.get("x-folded"), "first second");
  // Trailers after the head leave it as it was.
  EXPECT_TRUE(parser.take_line("X-Trailer: t\r\n"));
  // A late line still answers true, because the head stays complete, but its field is not added.
  EXPECT_FALSE(parser.head().headers.contains("x-trailer"));
}

TEST(HttpResponseHeadParser, Http2StatusLine) {
  ResponseHeadParser parser;
  // HTTP/2 has no reason phrase, so the line ends after the status and a space.
  EXPECT_FALSE(parser.take_line("HTTP/2 404 \r\n"));
  EXPECT_FALSE(parser.take_line("content-length: 0\r\n"));
  EXPECT_TRUE(parser.take_line("\r\n"));
  EXPECT_EQ(parser.head().status, 404);
  EXPECT_EQ(parser.head().version, "HTTP/2");
}

// curl decides where a head ends; the parser must end it at the same line, or the body would
// arrive for a head that never completes.
TEST(HttpResponseHeadParser, EndsTheHeadWhereCurlDoes) {
  struct Case {
    const char* name;
    std::vector<std::string_view> lines;
    bool complete;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"a later status-like line is a field", {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 100: Continue\r\n", "\r\n"}, true,
       std::nullopt},
      {"a line of carriage returns is blank", {"HTTP/1.1 200 OK\r\n", "\r\r\n"}, true, std::nullopt},
      {"a line that begins with a carriage return",
       {"HTTP/1.1 200 OK\r\n", "\rX-Hidden: y\r\n", "\r\n"},
       true,
       "a header line begins with a carriage return"},
      {"a status line after an interim head", {"HTTP/1.1 103 Early Hints\r\n", "\r\n", "HTTP/1.1 204 No\r\n", "\r\n"},
       true, std::nullopt},
  };
  for (const auto& c : cases) {
    ResponseHeadParser parser;
    bool complete = false;
    // Only the answer to the last line is kept, which in each case is the line that should end the
    // final head.
    for (std::string_view line : c.lines) complete = parser.take_line(line);
    EXPECT_EQ(complete, c.complete) << c.name;
    // The refusal raised by the second line is still there after the blank line, and the head
    // completes all the same.
    EXPECT_EQ(parser.refusal(), c.refusal) << c.name;
    if (!c.refusal) EXPECT_GE(parser.head().status, 200) << c.name;
  }
  ResponseHeadParser parser;
  for (std::string_view line : {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 100: Continue\r\n", "\r\n"}) parser.take_line(line);
  EXPECT_EQ(parser.head().status, 200);
  // The line is split at its first colon, so the text before it becomes the field name and the
  // status stays 200.
  EXPECT_EQ(parser.head().headers.get("http/1.1 100"), "Continue");
}

// A field of 64 KiB and 300 KB of head, interim heads included, and as much of trailers; the
// first line past a bound names it.
TEST(HttpResponseHeadParser, BoundsNameTheFirstLinePastThem) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string field = "X-F: " + std::string(93, 'f') + "\r\n";  // 100 bytes with its line end
  const auto fields = [&](std::size_t count) {
    std::vector<std::string> lines(count, field);
    return lines;
  };
  // Joins two lists of lines; both are taken by value, so the caller's lists are unchanged.
  const auto with = [](std::vector<std::string> lines, std::vector<std::string> more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  // The five bytes of "X-F: " count towards the limit but the line end does not: this text is
  // exactly kFieldLimit bytes and passes with "\r\n" added.
  const std::string longest = "X-F: " + std::string(ResponseHeadParser::kFieldLimit - 5, 'f');
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::optional<std::string> refusal;
  };
  // The bound is 300 * 1024 = 307200 bytes, line ends included. The status line has 17 bytes, so
  // 3071 fields of 100 and a last line of 81 + 2 bytes give 17 + 307100 + 83 = 307200, which still
  // fits; with 3072 fields the sum is 307217. Trailers have no status line, so 3072 fields would
  // fit exactly and it takes 3073 to go past.
  const Case cases[] = {
      {"the longest field", {status, longest + "\r\n", "\r\n", longest + "\r\n"}, std::nullopt},
      {"a field one byte longer", {status, longest + "f\r\n"}, "header field too large"},
      {"a trailer one byte longer", {status, "\r\n", longest + "f\r\n"}, "trailer field too large"},
      {"a head of 300 KB", with({status}, with(fields(3071), {std::string(100 - status.size() - 2, 'f') + "\r\n"})),
       std::nullopt},
      {"a head past 300 KB", with({status}, fields(3072)), "header limit exceeded"},
      {"interim heads count", with({"HTTP/1.1 100 Continue\r\n", "\r\n"}, with({status}, fields(3072))),
       "header limit exceeded"},
      {"trailers past 300 KB", with({status, "\r\n"}, fields(3073)), "trailer section too large"},
  };
  for (const auto& c : cases) {
    ResponseHeadParser parser;
    // The answers are ignored because some cases stop before a blank line; only the refusal is of
    // interest here.
    for (const auto& line : c.lines) parser.take_line(line);
    EXPECT_EQ(parser.refusal(), c.refusal) << c.name;
  }
}

}  // namespace
}  // namespace korvane
