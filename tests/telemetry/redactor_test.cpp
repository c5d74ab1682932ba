#include "telemetry/redactor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "telemetry_test_support.hpp"

namespace korvane {
namespace {

struct RedactCase {
  const char* name;
  std::string input;
  std::string expected;
};

class RedactorCases : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactorCases, MasksEachPattern) {
  EXPECT_EQ(redact_text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Redactor, RedactorCases,
    ::testing::Values(
        RedactCase{"Empty", "", ""},
        RedactCase{"NoMatchUnchanged", "plain words, nothing secret", "plain words, nothing secret"},
        RedactCase{"UrlBeforeParenthesis", "see (https://example.com/a?b=c) now", "see ([url]) now"},
        RedactCase{"UrlWithTokenQuery", "GET https://x.io/cb?token=abc&code=1 done", "GET [url] done"},
        RedactCase{"WebSocketUrlUpperCase", "WSS://host:9/x>", "[url]>"},
        RedactCase{"TokenEquals", "token=abc123", "token=[redacted]"},
        RedactCase{"JsonApiKey", R"({"api_key": "abc123"})", R"({"api_key": "[redacted]"})"},
        RedactCase{"SuffixedKeyName", "my_refresh_token: xyz, next", "my_refresh_token: [redacted], next"},
        RedactCase{"PasswordThenWords", "password: hunter2 and more words",
                   "password: [redacted] and more words"},
        RedactCase{"WindowsPath", R"(opened C:\Users\bob\file.txt ok)", "opened [path] ok"},
        RedactCase{"HomePath", "read /home/alice/notes.md", "read [path]"},
        RedactCase{"UsrPathStays", "/usr/bin/env node", "/usr/bin/env node"},
        RedactCase{"Ipv4WithPort", "connect 10.0.0.1:8080", "connect [ip]:8080"},
        RedactCase{"NumbersAbove255", "999.999.999.999", "[ip]"},
        RedactCase{"TwentyLetterRun", "abcdefghijklmnopqrst", "[redacted]"},
        RedactCase{"NineteenLetterRunStays", "abcdefghijklmnopqrs", "abcdefghijklmnopqrs"},
        // The closing \b needs a word character after "=", so padding before a blank stays.
        RedactCase{"Base64PaddingBeforeBlank", "blob QUJDREVGR0hJSktMTU5PUFFSU1Q= end", "blob [redacted]= end"},
        RedactCase{"ProxyAccessToken", "use mcp_kv_0123456789abcdef01234567", "use [redacted]"},
        RedactCase{"ProviderKey", "key sk-proj-abc123", "key [redacted]"},
        RedactCase{"AnalyticsProjectKey", "PHC_abc", "[redacted]"},
        RedactCase{"OwnKeyStopsAtUnderscore", "KORVANE-AB12_x", "[redacted]_x"},
        RedactCase{"AuthorizationHeader", "Authorization: Bearer abc.def",
                   "Authorization: [redacted] [redacted]"},
        RedactCase{"SchemeWordKeptWithOneBlank", "basic\t\tdXNlcjpwYXNz rest", "basic [redacted] rest"},
        RedactCase{"Email", "mail alice.b+x@example.co.uk please", "mail [email] please"},
        // Unicode: \w and \b take letters beyond ASCII.
        RedactCase{"UnicodeEmail", "Grüße an jürgen@beispiel.de", "Grüße an [email]"},
        RedactCase{"UnicodeBearerValue", "Schlüssel: Bearer ключ123 ende", "Schlüssel: Bearer [redacted] ende"},
        RedactCase{"UnicodeLetterBlocksBoundary", "abcdefghijklmnopqrstuvwxyzé", "abcdefghijklmnopqrstuvwxyzé"},
        RedactCase{"UnicodeDigitsInAddress", "١٢.٣.٤.٥", "[ip]"},
        RedactCase{"InvalidUtf8StillMasked", "bad \xff byte token=abc", "bad \xff byte token=[redacted]"},
        // Secret values however they are quoted or escaped: a server's JSON error text lands in a
        // JSON log line with its quotes escaped, once or more.
        RedactCase{"JsonMemberWithoutBlank", R"({"password":"hunter2"})", R"({"password":"[redacted]"})"},
        RedactCase{"EscapedJsonMember", R"({\"password\":\"hunter2\"})", R"({\"password\":\"[redacted]\"})"},
        RedactCase{"EscapedJsonMemberWithBlank", R"({\"client_secret\": \"hunter2\"})",
                   R"({\"client_secret\": \"[redacted]\"})"},
        RedactCase{"DoublyEscapedJsonMember", R"({\\\"password\\\":\\\"hunter2\\\"})",
                   R"({\\\"password\\\":\\\"[redacted]\\\"})"},
        RedactCase{"JsonErrorInsideALogLine",
                   R"({"fields":{"message":"call failed","error":"{\"password\":\"hunter2\"}"},"target":"t"})",
                   R"({"fields":{"message":"call failed","error":"{\"password\":\"[redacted]\"}"},"target":"t"})"},
        RedactCase{"QuotedValueWithBlanks", R"(password="hunter2 secondword" end)", R"(password="[redacted]" end)"},
        RedactCase{"EscapedQuotedValueWithBlanks", R"({"message":"login password=\"hunter2 secondword\" failed"})",
                   R"({"message":"login password=\"[redacted]\" failed"})"},
        RedactCase{"JsonValueWithBlanksCommasAndBraces", R"({"token": "a b, c} d", "n": 1})",
                   R"({"token": "[redacted]", "n": 1})"},
        RedactCase{"JsonValueHoldingEscapedJson", R"({"client_secret":"{\"a\":\"b c\"}"})",
                   R"({"client_secret":"[redacted]"})"},
        RedactCase{"EscapedQuoteInsideJsonValue", R"({"password":"hun\"ter 2"})", R"({"password":"[redacted]"})"},
        // A quote that closes the text around an empty value opens no value.
        RedactCase{"EmptyValueBeforeTheNextMember", R"({"message":"token=","next":"visible words"})",
                   R"({"message":"token=","next":"visible words"})"},
        RedactCase{"EmptyQuotedValueStays", R"(password="")", R"(password="")"},
        RedactCase{"UnclosedQuoteMasksTheFirstWord", R"(password="hunter2 and more)",
                   R"(password="[redacted] and more)"},
        // Single quotes, as a Python dict or a shell line prints them.
        RedactCase{"SingleQuotedValueWithBlanks", "password='hunter2 secondword' end", "password='[redacted]' end"},
        RedactCase{"SingleQuotedDictMember", "{'password': 'hunter2 secondword', 'user': 'bob'}",
                   "{'password': '[redacted]', 'user': 'bob'}"},
        RedactCase{"SingleQuotedDictMemberWithoutBlank", "{'client_secret':'hunter2'}", "{'client_secret':'[redacted]'}"},
        RedactCase{"ApostropheInsideASingleQuotedValue", "password='it's a secret' end", "password='[redacted]' end"},
        RedactCase{"UnclosedSingleQuoteMasksTheRestOfTheLine", "password='hunter2 and more\nnext line",
                   "password='[redacted]\nnext line"}),
    [](const ::testing::TestParamInfo<RedactCase>& info) { return std::string(info.param.name); });

using testing::kHostilePrefix;
constexpr std::string_view kMaskedPrefix = "password=[redacted] Authorization: [redacted] [redacted] ";

// A 9 KiB log line: the prefix, then `unit` over and over.
std::string hostile_line(std::string_view unit) {
  std::string line(kHostilePrefix);
  while (line.size() < 9 * 1024) line += unit;
  return line;
}

struct HostileCase {
  const char* name;
  const char* unit;
  const char* masked_run;  // what the long run becomes; null when it stays as it is
};

class RedactorHostileLines : public ::testing::TestWithParam<HostileCase> {};

// Long runs of key-like words once took the key=value pattern past the engine's work limit, and
// the whole step, with the password in front, was dropped.
TEST_P(RedactorHostileLines, AreMaskedLikeShortOnes) {
  const std::string line = hostile_line(GetParam().unit);
  const std::string run = line.substr(kHostilePrefix.size());
  EXPECT_EQ(redact_text(line), std::string(kMaskedPrefix) + (GetParam().masked_run ? GetParam().masked_run : run));
}

INSTANTIATE_TEST_SUITE_P(Redactor, RedactorHostileLines,
                         ::testing::Values(HostileCase{"DottedTokens", "token.", nullptr},
                                           HostileCase{"JoinedTokens", "token", "[redacted]"},
                                           HostileCase{"UnderscoredSecrets", "secret_", "[redacted]"},
                                           HostileCase{"DashedPasswords", "pwd-", "[redacted]-"},
                                           HostileCase{"SingleQuotedTokens", "token='a ", "token='[redacted]"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Quoted values that never close, at every escape level that opens one and one beyond, each over
// the rest of the line: every value is still masked on its own rather than the line as a whole.
TEST(RedactorQuotes, UnclosedQuotesOnALongLineAreMaskedOneByOne) {
  std::string line;
  std::string expected;
  while (line.size() < 9 * 1024) {
    for (int level = 0; level <= 8; ++level) {
      const std::string opening = "token=" + std::string(level, '\\') + "\"";
      line += opening + "a ";
      expected += opening + "[redacted] ";
    }
  }
  EXPECT_EQ(redact_text(line), expected);
}

// Below the engine's own limit the fallback shows: the line the engine cannot finish alone is
// masked whole, the others as usual, a key and its value on two lines included.
TEST(RedactorWorkLimit, ALineThatCannotBeFinishedBecomesRedactedAndTheRestIsMasked) {
  std::string dots;
  while (dots.size() < 9 * 1024) dots += "x.";
  const std::string text = "token=abc\npassword:\n  hunter2\n" + dots + "\nBearer xyz 10.0.0.1";
  EXPECT_EQ(redact_text(text, 1000), "token=[redacted]\npassword:\n  [redacted]\n[redacted]\nBearer [redacted] [ip]");
  EXPECT_EQ(redact_text(text), "token=[redacted]\npassword:\n  [redacted]\n" + dots + "\nBearer [redacted] [ip]");
}

TEST(RedactorWorkLimit, ASingleLineThatCannotBeFinishedBecomesRedacted) {
  EXPECT_EQ(redact_text(hostile_line("x."), 1000), "[redacted]");
  EXPECT_EQ(redact_text("token=abc", 1000), "token=[redacted]");
}

TEST(RedactorThreads, ManyThreadsGetTheSameAnswer) {
  const std::string input = "Bearer abc https://h/x?k=v 10.1.2.3 /tmp/x a@b.io";
  const std::string expected = redact_text(input);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) mismatches[t] += redact_text(input) != expected;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(count, 0);
  EXPECT_EQ(expected, "Bearer [redacted] [url] [ip] [path] [email]");
}

}  // namespace
}  // namespace korvane
