#pragma once
// Reading a server's message off the event loop when it is large, and writing ours: a page of
// ten thousand tools is about 9 MB of JSON and takes the parser tens of milliseconds, a tool call
// with megabytes of arguments as long to write, during which the loop would serve no other
// connection. Smaller ones are read and written in place, where the hand-over would cost more.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "jsonrpc/message_lines.hpp"
#include "records/json_types.hpp"

namespace korvane {

// The outcome of a read or write that may go to the compute pool: none when the wait for the
// pool was cancelled first, else the reader's or writer's own outcome.
template <class T>
using OffLoopOutcome = std::optional<std::expected<T, std::string>>;

// What a transport reports for a read or write whose wait was cancelled.
inline constexpr std::string_view kReadCancelledText = "the read of a message was cancelled";
inline constexpr std::string_view kWriteCancelledText = "the writing of a message was cancelled";

// One of the transports' readers: a text and the bounds, to a message or why there is none.
using MessageReader = std::expected<Json, std::string> (*)(std::string_view text, const MessageLineLimits& limits);

// `read(text, limits)`, on the compute pool when `text` is large.
boost::asio::awaitable<OffLoopOutcome<Json>> read_message_off_loop(std::string text, MessageLineLimits limits,
                                                                   MessageReader read);

// One of the transports' writers: a message to its text.
using MessageWriter = std::string (*)(const Json& message);

// Whether a message is large enough to be written on the compute pool.
bool writes_off_loop(const Json& message);

// `write(message)`, on the compute pool when the message is large (where it is freed too); a
// message that cannot be written is "message cannot be written as JSON: {what}".
boost::asio::awaitable<OffLoopOutcome<std::string>> write_message_off_loop(Json message, MessageWriter write);

}  // namespace korvane
