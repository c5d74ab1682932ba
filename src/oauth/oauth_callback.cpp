/*
 * Decides what the loopback listener answers to a request and whether its wait is over.
 * answer_callback_request takes the target from the request line, checks the path, then the state
 * of an error report, then the parsed query, and lastly the state that came with the code. A page
 * without an outcome keeps the listener waiting, so stray or incomplete requests get a reply
 * without ending the sign-in. The wait ends with a code or a reported error, in both cases only if
 * the state matches.
 */
#include "oauth/oauth_callback.hpp"

#include <vector>

#include "oauth/callback_pages.hpp"
#include "oauth/query_params.hpp"
#include "telemetry/log_tail.hpp"
#include "telemetry/unicode_text.hpp"

namespace korvane {
namespace {

// The first `count` words of valid UTF-8 `line`, split at runs of Unicode whitespace.
std::vector<std::string_view> first_words(std::string_view line, std::size_t count) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  // start is npos between words and holds the word's first byte inside one. The position advances
  // by whole code points, so a multi-byte blank is recognized as one and a word is never cut
  // inside a character.
  for (std::size_t at = 0; at < line.size() && words.size() < count;) {
    std::size_t length = 1;
    const bool blank = is_unicode_white_space(code_point_at(line, at, length));
    if (blank && start != std::string_view::npos) {
      words.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = at;
    }
    at += length;
  }
  // A word that runs to the end of the line has no blank to close it: in "GET /callback" the
  // second word is added here.
  if (start != std::string_view::npos && words.size() < count) words.push_back(line.substr(start));
  return words;
}

CallbackAnswer::Page failure_page(std::string_view message) {
  return {kCallbackStatusBadRequest, render_failure_page(message)};
}

}  // namespace

std::expected<CallbackResult, CallbackError> parse_callback_query(std::string_view target) {
  // The error is looked at first, so a redirect that carries both an error and a code is treated
  // as a failure.
  if (const auto error = find_query_param(target, "error")) {
    std::string message =
        *error == "access_denied" ? "authorization was denied in the browser" : "authorization failed: " + *error;
    if (const auto description = find_query_param(target, "error_description"); description && !description->empty()) {
      message += " (" + *description + ")";
    }
    return std::unexpected(CallbackError{false, std::move(message)});
  }
  auto code = find_query_param(target, "code");
  if (!code || code->empty()) {
    // The true flag marks the request as incomplete and not as a verdict of the server, so the
    // caller goes on waiting.
    return std::unexpected(CallbackError{true, "callback is missing the authorization code"});
  }
  auto state = find_query_param(target, "state");
  if (!state || state->empty()) {
    return std::unexpected(CallbackError{true, "callback is missing the state parameter"});
  }
  return CallbackResult{std::move(*code), std::move(*state)};
}

std::optional<std::string> request_target_of(std::string_view head_bytes) {
  if (head_bytes.empty()) return std::nullopt;
  // first_words needs valid UTF-8, and the conversion provides it. The words are views into this
  // local string, which is why the target is copied on return.
  const std::string head = utf8_lossy(head_bytes);
  std::string_view line = head;
  if (const auto newline = line.find('\n'); newline != std::string_view::npos) {
    line = line.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  const auto words = first_words(line, 2);
  if (words.size() < 2) return std::nullopt;
  return std::string(words[1]);
}

CallbackAnswer answer_callback_request(std::string_view head_bytes, std::string_view expected_state) {
  const auto target = request_target_of(head_bytes);
  // The empty answer has neither page nor outcome: the connection is closed silently and the wait
  // goes on.
  if (!target) return {};
  // The whole path, not a prefix: "/callbackEVIL/x" is some other page.
  const std::string_view path = std::string_view(*target).substr(0, target->find('?'));
  // Without a "?" the search gives npos and the whole target is the path, so a plain "/callback"
  // passes here and is then found to lack its code.
  if (path != kCallbackPath) {
    return {CallbackAnswer::Page{kCallbackStatusNotFound, std::string(kCallbackNotFoundPage)}, std::nullopt};
  }
  // Any local process can reach the listener: an error report ends the flow only when it
  // carries the flow's own state, which only the authorization server sent the browser with.
  if (find_query_param(*target, "error") && find_query_param(*target, "state") != expected_state) {
    return {failure_page(kCallbackStateMismatch), std::nullopt};
  }
  auto parsed = parse_callback_query(*target);
  if (!parsed) {
    if (parsed.error().keep_waiting) return {failure_page(parsed.error().message), std::nullopt};
    // Reached only by an error report whose state already matched above, so its message may end
    // the wait.
    return {failure_page(parsed.error().message), std::unexpected(parsed.error().message)};
  }
  // The success page must come after this comparison, or the browser would be told of a sign-in
  // that the listener did not accept.
  if (parsed->state != expected_state) return {failure_page(kCallbackStateMismatch), std::nullopt};
  return {CallbackAnswer::Page{kCallbackStatusOk, std::string(kCallbackSuccessPage)}, std::move(*parsed)};
}

}  // namespace korvane
