// The reading rules of the streamable HTTP client, without a server.
#include <gtest/gtest.h>

#include "mcp_client/client_service.hpp"
#include "mcp_client/http_reply.hpp"
#include "records/json_text.hpp"

namespace korvane {
namespace {

// Unlike std::string(n, c), this repeats a whole multi-byte character, so a test body's character
// borders fall at known byte offsets.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The limit of 512 counts bytes of the body's text after cleaning, not the "HTTP status" prefix:
// 128 four-byte characters fill it exactly, while 170 three-byte replacements take 510 bytes and a
// 171st would need 513.
TEST(HttpReply, StatusTextShowsTheStartOfTheBody) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string text;
  };
  const std::string e_acute = "\xc3\xa9";
  // U+FFFD in UTF-8, three bytes long. The cases expect one for each bad byte, so the cut-off
  // character "\xe2\x82" turns into two.
  const std::string replacement = "\xef\xbf\xbd";
  const std::vector<Case> cases = {
      {"no body", 503, "", "HTTP status 503"},
      {"white space only", 500, " \r\n\t", "HTTP status 500"},
      {"short body, line break trimmed", 401, "denied\n", "HTTP status 401: denied"},
      {"exactly the limit", 500, std::string(512, 'a'), "HTTP status 500: " + std::string(512, 'a')},
      {"cut at the limit", 500, std::string(600, 'a'), "HTTP status 500: " + std::string(512, 'a')},
      // 1 + 2 * 255 = 511 bytes: the character that would straddle byte 512 is left out whole.
      {"cut between characters", 500, "x" + repeated(e_acute, 300), "HTTP status 500: x" + repeated(e_acute, 255)},
      {"four-byte characters", 500, repeated("\xf0\x9f\x98\x80", 200), "HTTP status 500: " + repeated("\xf0\x9f\x98\x80", 128)},
      {"invalid bytes replaced", 502, "bad \xff\xfe bytes", "HTTP status 502: bad " + replacement + replacement + " bytes"},
      {"a cut-off character replaced", 502, "ab\xe2\x82", "HTTP status 502: ab" + replacement + replacement},
      {"replacements count toward the limit", 500, std::string(300, '\xff'),
       "HTTP status 500: " + repeated(replacement, 170)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = http_status_text(c.status, c.body);
    EXPECT_EQ(text, c.text);
    // Checked apart from the comparison, so that an expected text that is itself cut inside a
    // character fails too.
    EXPECT_TRUE(is_valid_utf8(text));
  }
}

TEST(HttpReply, ReplyJsonNamesWhatWasWrong) {
  // The defaults, whose depth bound the first error text below expects to be 256.
  const MessageLineLimits limits;
  EXPECT_EQ(*read_reply_json(R"({"jsonrpc":"2.0","id":1,"result":{}})", limits),
            Json::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
  struct Case {
    std::string text;
    std::string error;  // the start of the error text
  };
  // 1e400 is well-formed JSON but lies beyond the largest double, about 1.8e308, so it is reported
  // as out of range and not as a parse error.
  const std::vector<Case> cases = {
      {std::string(300000, '[') + std::string(300000, ']'), "the server sent JSON nested deeper than 256 levels"},
      {R"({"jsonrpc":"2.0","id":1,"result":{"n":1e400}})", "the server sent a number that is out of range"},
      {"<html>oops</html>", "the server sent a message that is not JSON: parse error at line 1, column 1"},
      {"", "the server sent a message that is not JSON: "},
  };
  for (const auto& c : cases) {
    auto read = read_reply_json(c.text, limits);
    // Stops here on a successful read, because error() may only be called when there is no value.
    ASSERT_FALSE(read) << c.error;
    EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
    EXPECT_EQ(read.error().find("oops"), std::string::npos) << "the server's bytes are echoed: " << read.error();
  }
  MessageLineLimits shallow;
  // "[[[]]]" is three levels deep, one too many here; the message must name the limit passed in,
  // not the default.
  shallow.max_depth = 2;
  EXPECT_EQ(read_reply_json("[[[]]]", shallow).error(), "the server sent JSON nested deeper than 2 levels");
}

// A version the server names is sent back as a header value, so it is taken over only when it is a
// non-empty string without control characters; a CR LF inside it would start another header line.
// An older version such as 2024-11-05 passes unchanged.
TEST(HttpReply, ProtocolVersionHeaderFallsBackToOurs) {
  struct Case {
    Json result;
    std::string header;
  };
  const std::vector<Case> cases = {
      {{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
      {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
      {{{"protocolVersion", "2025-06-18\r\nX-Injected: yes"}}, kMcpProtocolVersion},
      {{{"protocolVersion", "bad\x01value"}}, kMcpProtocolVersion},
      {{{"protocolVersion", ""}}, kMcpProtocolVersion},
      {{{"protocolVersion", 20250618}}, kMcpProtocolVersion},
      {Json::object(), kMcpProtocolVersion},
      {Json(), kMcpProtocolVersion},
  };
  // dump() names the failing case and escapes its control characters, which keeps the failure text
  // on one line.
  for (const auto& c : cases) EXPECT_EQ(protocol_version_header(c.result), c.header) << c.result.dump();
}

}  // namespace
}  // namespace korvane
