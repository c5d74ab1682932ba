#pragma once
// Reading a server's message off the event loop when it is large, and writing ours: a page of
// ten thousand tools is about 9 MB of JSON and takes the parser tens of milliseconds, a tool call
// with megabytes of arguments as long to write, during which the loop would serve no other
// connection. Smaller ones are read and written in place, where the hand-over would cost more.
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

// Why a write handed to the compute pool has no outcome: its wait was cancelled first.
inline constexpr std::string_view kWriteCancelledText = "the writing of a message was cancelled";

// One of the transports' writers: a message to its text.
using MessageWriter = std::string (*)(const Json& message);

// Whether a message is large enough to be written on the compute pool.
bool writes_off_loop(const Json& message);

// `write(message)` in place; a message that cannot be written is "message cannot be written as
// JSON: {what}".
std::expected<std::string, std::string> write_message(const Json& message, MessageWriter write);

// write_message on the compute pool, where the message is freed too: for a message that
// writes_off_loop.
boost::asio::awaitable<std::expected<std::string, std::string>> write_message_off_loop(Json message,
                                                                                      MessageWriter write);

}  // namespace korvane
