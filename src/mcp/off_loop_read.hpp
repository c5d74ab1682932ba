#pragma once
// Reading a server's message off the event loop when it is large: a page of ten thousand tools
// is about 9 MB of JSON and takes the parser tens of milliseconds, during which the loop would
// serve no other connection. Smaller texts are read in place, where the hand-over would cost
// more than the reading.
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mcp/message_lines.hpp"
#include "records/json_types.hpp"

namespace korvane {

// Why a read handed to the compute pool has no outcome: its wait was cancelled first.
inline constexpr std::string_view kReadCancelledText = "the read of a message was cancelled";

// One of the transports' readers: a text and the bounds, to a message or why there is none.
using MessageReader = std::expected<Json, std::string> (*)(std::string_view text, const MessageLineLimits& limits);

// `read(text, limits)`, on the compute pool when `text` is large. The text is moved to the pool
// and handed back in `text` afterwards: for a caller that looks at it again when it could not be
// read, or that reuses its room. A wait cancelled before the pool answered is kReadCancelledText.
boost::asio::awaitable<std::expected<Json, std::string>> read_message_off_loop(std::string& text,
                                                                               MessageLineLimits limits,
                                                                               MessageReader read);

}  // namespace korvane
