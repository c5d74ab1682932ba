#pragma once
// The answers of a server's requests as the window gets them: only the members the result viewer
// reads, in a fixed order, or the failure texts of a request.
#include <boost/asio/awaitable.hpp>

#include "window_api/command_result.hpp"
#include "jsonrpc/service_error.hpp"

namespace korvane {

// "protocol: {text}" with the connection's text of the failure.
CommandResult request_failure_answer(const ServiceError& error);

// A tools/call result: `content`, then `structuredContent`, `isError` and `_meta` when the server
// gave them. Anything else is "protocol: unexpected response: {the result}".
CommandResult tool_call_answer(const Json& result);
// A resources/read result: its `contents` only.
CommandResult resource_read_answer(const Json& result);
// A prompts/get result: `description` when there is one, then `messages`.
CommandResult prompt_get_answer(const Json& result);

// `write(result)`, on the compute pool when the result is large (a tool's megabytes of output):
// writing it, and freeing it after, would hold up every connection.
using AnswerWriter = CommandResult (*)(const Json& result);
boost::asio::awaitable<CommandResult> write_answer(Json result, AnswerWriter write);

}  // namespace korvane
