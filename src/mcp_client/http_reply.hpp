#pragma once
// How the streamable HTTP client reads what a server answers: the JSON of a reply body or of an
// event, the text of a refused request, and the protocol version to send once initialize is
// answered. Plain functions, so each rule is tested without a server.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "jsonrpc/message_lines.hpp"

namespace korvane {

// The most of a refused request's body that its error text shows.
inline constexpr std::size_t kStatusBodyLimit = 512;

// The JSON of one reply body or event's data; the error is the text its request fails with:
// "the server sent JSON nested deeper than 256 levels", "the server sent a number that is out
// of range" or "the server sent a message that is not JSON: {reader's text}".
std::expected<Json, std::string> read_reply_json(std::string_view text, const MessageLineLimits& limits);

// "HTTP status {status}", then ": " and the start of `body` when it holds more than white space:
// at most kStatusBodyLimit bytes, cut between characters, every invalid UTF-8 byte shown as
// U+FFFD. The connect hints look for "status 401" in it.
std::string http_status_text(int status, std::string_view body);

// The protocol version an initialize result names, as the MCP-Protocol-Version header of every
// later request; the client's own version when the result names none that a header can carry.
std::string protocol_version_header(const Json& initialize_result);

}  // namespace korvane
