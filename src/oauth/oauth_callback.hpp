#pragma once
// The check of the browser's redirect to the loopback listener, as plain functions from the
// request to the answer, so that the listener's decisions are tested without sockets.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvane {

// A redirect that carries what the code exchange needs (both decoded).
struct CallbackResult {
  std::string code;
  std::string state;
  bool operator==(const CallbackResult&) const = default;
};

// A refused redirect. `keep_waiting` is true for an incomplete request, which is answered while a
// proper redirect may still come; false when the authorization server reported an error, whose
// `message` ends the flow.
struct CallbackError {
  bool keep_waiting = false;
  std::string message;
  bool operator==(const CallbackError&) const = default;
};

// The redirect's path; a request for any other path gets the not-found page.
inline constexpr std::string_view kCallbackPath = "/callback";

inline constexpr std::string_view kCallbackStateMismatch =
    "state mismatch \u2014 the callback does not belong to this authorization attempt";

// Reads "error", then "code" and "state" from the target's query. The state is not compared here.
std::expected<CallbackResult, CallbackError> parse_callback_query(std::string_view target);

// The second word of the head's first line (lines end at "\n", a "\r" before it dropped; words
// are split at runs of Unicode whitespace). None when there is no line or no second word.
std::optional<std::string> request_target_of(std::string_view head_bytes);

// What the listener does with one request head. An authorization server's error report ends the
// wait only when its state is the expected one; otherwise it gets the state-mismatch page.
struct CallbackAnswer {
  struct Page {
    std::string_view status;
    std::string body;
  };
  // None: close the connection without an answer.
  std::optional<Page> page;
  // None: keep waiting for the next connection; otherwise the end of the wait.
  std::optional<std::expected<CallbackResult, std::string>> outcome;
};

CallbackAnswer answer_callback_request(std::string_view head_bytes, std::string_view expected_state);

}  // namespace korvane
