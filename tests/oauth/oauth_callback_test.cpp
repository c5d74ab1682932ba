/*
 * Checks the path from a redirect back to the local listener, from the smallest piece up. A
 * parameter is first looked up and decoded in a raw URL, then the whole target is parsed into a
 * code and state or an error, then pages and response text are built. The last test runs complete
 * request heads through answer_callback_request, which joins these steps and compares the state
 * with the flow's own. Everything works on strings in memory, without a socket, so a row in a
 * table is enough to add a case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oauth/callback_pages.hpp"
#include "oauth/oauth_callback.hpp"
#include "oauth/query_params.hpp"

namespace korvane {
namespace {

// An expected std::nullopt means the parameter is absent, while an empty string means it is
// present without a value: "/callback" gives the first for "code", and both "/callback?code" and
// "/callback?code=" give the second.
struct QueryCase {
  std::string url;
  std::string name;
  std::optional<std::string> expected;
};

// The fragment is cut off before the query is looked for, so in "/callback?x=1#?code=abc" the
// second "?" opens nothing. Names are compared as written, case included and without decoding:
// "co%64e" would decode to "code" but does not match. Only the first "=" splits a pair, which is
// why "code=a=b" keeps "a=b", and empty pairs from "&&" are skipped.
TEST(OAuthCallbackQuery, FindsAndDecodesTheFirstMatchingParameter) {
  // Values are decoded once, from left to right. In "1%2B1+2" the bare plus becomes a space, but
  // the plus that came from %2B stays, giving "1+1 2". A percent sign without two hex digits after
  // it is kept: in "%%41" the first one stays and "%41" turns into "A". Bytes that do not form
  // UTF-8 become U+FFFD, so "a%FFb%C3" ends up with two of them, the second for a sequence cut
  // short.
  const std::vector<QueryCase> cases = {
      {"/callback?code=abc&state=xyz", "code", "abc"},
      {"/callback?code=abc&state=xyz", "state", "xyz"},
      {"/callback", "code", std::nullopt},
      {"code=abc", "code", std::nullopt},  // no "?": no query at all
      {"/callback?state=a&state=b&code=c", "state", "a"},
      {"/callback?code=abc#&state=xyz", "state", std::nullopt},
      {"/callback?code=abc#frag", "code", "abc"},
      {"/callback?x=1#?code=abc", "code", std::nullopt},
      {"/callback?co%64e=abc&state=xyz", "code", std::nullopt},
      {"/callback?Code=abc", "code", std::nullopt},
      {"/callback?&&code=abc&", "code", "abc"},
      {"/callback?code", "code", ""},
      {"/callback?code=", "code", ""},
      {"/callback?code=a=b", "code", "a=b"},
      {"/callback?v=a+b%2Fc", "v", "a b/c"},
      {"/callback?v=1%2B1+2", "v", "1+1 2"},
      {"/callback?v=100%", "v", "100%"},
      {"/callback?v=%zz", "v", "%zz"},
      {"/callback?v=%4", "v", "%4"},
      {"/callback?v=%%41", "v", "%A"},
      {"/callback?v=%c3%a9", "v", "\u00e9"},
      {"/callback?v=%C3%A9", "v", "\u00e9"},
      {"/callback?v=%FF", "v", "\uFFFD"},
      {"/callback?v=a%FFb%C3", "v", "a\uFFFDb\uFFFD"},
      {"https://as.example/authorize?response_type=code&state=s%3D1", "state", "s=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_query_param(c.url, c.name), c.expected) << c.url << " / " << c.name;
  }
}

// The target is the request target with path and query, not the whole request line.
struct ParseCase {
  std::string target;
  std::expected<CallbackResult, CallbackError> expected;
};

// An "error" parameter decides the result before code and state are read, even when its value is
// empty: "error=&code=abc&state=xyz" fails. A lone "error_description" is no error and is ignored.
// Code and state count as missing when they are empty.
TEST(OAuthCallbackQuery, ParsesErrorsBeforeCodeAndState) {
  // The flag separates a request that merely lacks something, after which the right callback may
  // still arrive (true), from an error sent by the authorization server, which is final (false).
  const auto fails = [](bool keep_waiting, std::string message) {
    return std::unexpected(CallbackError{keep_waiting, std::move(message)});
  };
  // Only the exact text "access_denied" gets the friendly wording; "Access_Denied" goes through
  // the general message. A description is appended in parentheses only when it is not empty.
  const std::vector<ParseCase> cases = {
      {"/callback?code=abc&state=xyz", CallbackResult{"abc", "xyz"}},
      {"/callback?error=access_denied&error_description=User+cancelled",
       fails(false, "authorization was denied in the browser (User cancelled)")},
      {"/callback?error=access_denied", fails(false, "authorization was denied in the browser")},
      {"/callback?error=Access_Denied", fails(false, "authorization failed: Access_Denied")},
      {"/callback?error=server_error&error_description=", fails(false, "authorization failed: server_error")},
      {"/callback?error=&code=abc&state=xyz", fails(false, "authorization failed: ")},
      {"/callback?error_description=oops&code=abc&state=xyz", CallbackResult{"abc", "xyz"}},
      {"/callback?code=&state=xyz", fails(true, "callback is missing the authorization code")},
      {"/callback?state=xyz", fails(true, "callback is missing the authorization code")},
      {"/callback?code=abc", fails(true, "callback is missing the state parameter")},
      {"/callback?code=abc&state=", fails(true, "callback is missing the state parameter")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_callback_query(c.target), c.expected) << c.target;
}

// The message is placed between tags, where quotes have no special meaning, so only "&", "<" and
// ">" need replacing.
TEST(OAuthCallbackPages, FailurePageEscapesMarkupButNotQuotes) {
  EXPECT_EQ(render_failure_page("a<b & \"c\" 'd' >"),
            "<html><body><h3>Authorization failed</h3><p>a&lt;b &amp; \"c\" 'd' &gt;</p>"
            "<p>Return to MCP Korvane and try again.</p></body></html>");
  // Text that already looks escaped is escaped again, so the browser shows the characters "&lt;"
  // just as the message had them.
  EXPECT_EQ(render_failure_page("&lt;"),
            "<html><body><h3>Authorization failed</h3><p>&amp;lt;</p>"
            "<p>Return to MCP Korvane and try again.</p></body></html>");
}

// The mismatch message contains a dash that takes three bytes in UTF-8 (E2 80 94). A length
// counted in characters would be two short, and a browser would cut off the end of the page.
TEST(OAuthCallbackPages, ResponseCountsBodyBytes) {
  const std::string body = render_failure_page(kCallbackStateMismatch);
  const std::string expected_body =
      "<html><body><h3>Authorization failed</h3><p>state mismatch \xE2\x80\x94 the callback does not belong to this "
      "authorization attempt</p><p>Return to MCP Korvane and try again.</p></body></html>";
  ASSERT_EQ(body, expected_body);
  EXPECT_EQ(callback_response_text(kCallbackStatusBadRequest, body),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(expected_body.size()) + "\r\nConnection: close\r\n\r\n" + expected_body);
  // The success page writes its dash as the ASCII entity "&mdash;", so its 117 characters are also
  // 117 bytes.
  EXPECT_EQ(callback_response_text(kCallbackStatusOk, kCallbackSuccessPage),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 117\r\n"
            "Connection: close\r\n\r\n<html><body><h3>Authorized &mdash; you can return to MCP Korvane.</h3>"
            "<p>This window can be closed.</p></body></html>");
  EXPECT_EQ(kCallbackNotFoundPage, "<html><body><h3>Not found</h3></body></html>");
}

// What the listener does with one request head: the page (none: closed unanswered) and whether
// the wait ends, and how.
struct HeadCase {
  std::string head;
  // Without a value, no page is sent, and the body of that row is not compared.
  std::optional<std::string_view> status;
  std::string body;
  // The outer optional is empty while the wait goes on. Otherwise the wait ends, either with the
  // code and state or with the message of the failure.
  std::optional<std::expected<CallbackResult, std::string>> outcome;
};

// Only the first line of the head counts, split at whitespace, with the second word as the target.
// The method and the HTTP version are not checked, and Unicode spaces such as U+3000 separate
// words too. A head that starts with a line break has an empty first line and therefore gets no
// answer.
TEST(OAuthCallbackHandler, AnswersEachRequestHead) {
  const std::string ok(kCallbackSuccessPage);
  const std::string not_found(kCallbackNotFoundPage);
  const auto failure = [](std::string_view message) { return render_failure_page(message); };
  const auto done = [](std::string code, std::string state) {
    return std::expected<CallbackResult, std::string>(CallbackResult{std::move(code), std::move(state)});
  };
  const auto ends = [](std::string message) { return std::expected<CallbackResult, std::string>(std::unexpected(message)); };
  // This header has no line end, so the head that uses it is long and never reaches its closing
  // blank line; the answer must not depend on either.
  const std::string long_header = "X-Filler: " + std::string(9000, 'a');
  const std::vector<HeadCase> cases = {
      {"GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kCallbackStatusOk, ok, done("abc", "xyz")},
      {"POST /callback?code=abc&state=xyz\r\n", kCallbackStatusOk, ok, done("abc", "xyz")},
      {"GET /callback?code=abc&state=xyz", kCallbackStatusOk, ok, done("abc", "xyz")},
      {"  GET\t /callback?code=a%20b&state=xyz \u3000HTTP/1.1\r\n\r\n", kCallbackStatusOk, ok, done("a b", "xyz")},
      {"GET\u3000/callback?code=abc&state=xyz\u2003HTTP/1.1\n\n", kCallbackStatusOk, ok, done("abc", "xyz")},
      {"GET /callback?state=xyz&state=b&code=c HTTP/1.1\r\n\r\n", kCallbackStatusOk, ok, done("c", "xyz")},
      {"GET /callback?code=abc&state=xyz HTTP/1.1\r\n" + long_header, kCallbackStatusOk, ok, done("abc", "xyz")},
      {"GET /callback?code=abc&state=xyz HTTP/1.1\r\nX: \xFF\xFE\r\n\r\n", kCallbackStatusOk, ok, done("abc", "xyz")},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", kCallbackStatusNotFound, not_found, std::nullopt},
      {"GET http://127.0.0.1:4000/callback?code=abc&state=xyz HTTP/1.1\r\n\r\n", kCallbackStatusNotFound, not_found,
       std::nullopt},
      {"GET /other?x=/callback HTTP/1.1\r\n\r\n", kCallbackStatusNotFound, not_found, std::nullopt},
      // The path is "/callback" exactly; what merely begins with it is another page.
      {"GET /callbackEVIL/x?code=abc&state=xyz HTTP/1.1\r\n\r\n", kCallbackStatusNotFound, not_found, std::nullopt},
      {"GET /callback/extra?code=abc&state=xyz HTTP/1.1\r\n\r\n", kCallbackStatusNotFound, not_found, std::nullopt},
      {"GET /callbacks?code=abc&state=xyz HTTP/1.1\r\n\r\n", kCallbackStatusNotFound, not_found, std::nullopt},
      {"GET /callback/?code=abc&state=xyz HTTP/1.1\r\n\r\n", kCallbackStatusNotFound, not_found, std::nullopt},
      {"GET /Callback?code=abc&state=xyz HTTP/1.1\r\n\r\n", kCallbackStatusNotFound, not_found, std::nullopt},
      {"GET /callback#?code=abc&state=xyz HTTP/1.1\r\n\r\n", kCallbackStatusNotFound, not_found, std::nullopt},
      {"GET /callbackEVIL/x?error=access_denied&state=xyz HTTP/1.1\r\n\r\n", kCallbackStatusNotFound, not_found,
       std::nullopt},
      {"GET\r\n\r\n", std::nullopt, "", std::nullopt},
      {"GET /callback\r\n", kCallbackStatusBadRequest, failure("callback is missing the authorization code"),
       std::nullopt},
      {"\r\nGET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n", std::nullopt, "", std::nullopt},
      {"", std::nullopt, "", std::nullopt},
      {"GET /callback?code=&state=xyz HTTP/1.1\r\n\r\n", kCallbackStatusBadRequest,
       failure("callback is missing the authorization code"), std::nullopt},
      {"GET /callback?code=abc HTTP/1.1\r\n\r\n", kCallbackStatusBadRequest,
       failure("callback is missing the state parameter"), std::nullopt},
      {"GET /callback?code=abc#&state=xyz HTTP/1.1\r\n\r\n", kCallbackStatusBadRequest,
       failure("callback is missing the state parameter"), std::nullopt},
      {"GET /callback?code=abc&state=other HTTP/1.1\r\n\r\n", kCallbackStatusBadRequest, failure(kCallbackStateMismatch),
       std::nullopt},
      {"GET /callback?code=abc&state=XYZ HTTP/1.1\r\n\r\n", kCallbackStatusBadRequest, failure(kCallbackStateMismatch),
       std::nullopt},
      {"GET /callback?error=access_denied&error_description=User+cancelled&state=xyz HTTP/1.1\r\n\r\n",
       kCallbackStatusBadRequest, failure("authorization was denied in the browser (User cancelled)"),
       ends("authorization was denied in the browser (User cancelled)")},
      {"GET /callback?error=server_error&error_description=%3Cscript%3E%26&state=xyz HTTP/1.1\r\n\r\n",
       kCallbackStatusBadRequest,
       "<html><body><h3>Authorization failed</h3><p>authorization failed: server_error (&lt;script&gt;&amp;)</p>"
       "<p>Return to MCP Korvane and try again.</p></body></html>",
       ends("authorization failed: server_error (<script>&)")},
      {"GET /callback?error=&code=abc&state=xyz HTTP/1.1\r\n\r\n", kCallbackStatusBadRequest,
       failure("authorization failed: "), ends("authorization failed: ")},
      // An error ends the flow only with the flow's state: any local process can reach the port.
      {"GET /callback?error=access_denied HTTP/1.1\r\n\r\n", kCallbackStatusBadRequest,
       failure(kCallbackStateMismatch), std::nullopt},
      {"GET /callback?error=access_denied&state=other HTTP/1.1\r\n\r\n", kCallbackStatusBadRequest,
       failure(kCallbackStateMismatch), std::nullopt},
      {"GET /callback?error=server_error&state= HTTP/1.1\r\n\r\n", kCallbackStatusBadRequest,
       failure(kCallbackStateMismatch), std::nullopt},
      {"GET /callback?error=access_denied&code=abc HTTP/1.1\r\n\r\n", kCallbackStatusBadRequest,
       failure(kCallbackStateMismatch), std::nullopt},
  };
  for (const auto& c : cases) {
    // Every row is judged against the flow state "xyz". The comparison is exact, so "XYZ" is a
    // mismatch.
    const auto answer = answer_callback_request(c.head, "xyz");
    // Keeps the 9000-byte filler out of failure output; substr from position 0 also accepts the
    // empty head.
    const std::string shown = c.head.substr(0, 80);
    // A fatal check, because the lines below dereference the page when a status is expected.
    ASSERT_EQ(answer.page.has_value(), c.status.has_value()) << shown;
    if (c.status) {
      EXPECT_EQ(answer.page->status, *c.status) << shown;
      EXPECT_EQ(answer.page->body, c.body) << shown;
    }
    // The outcome carries the plain message while the page carries the escaped one: the row with
    // "<script>&" expects the raw characters here and entities in the body.
    EXPECT_EQ(answer.outcome, c.outcome) << shown;
  }
}

}  // namespace
}  // namespace korvane
