/*
 * Checks the JSON results of tool calls, resource reads and prompt gets, and rebuilds each from
 * its known members only, so extra members never reach the window. A result of the wrong shape, a
 * service error or text that cannot be written all end as a protocol failure. write_answer runs
 * such a builder in place for small results and off the event loop for large ones.
 */
#include "commands/request_answers.hpp"

#include "mcp_client/mcp_error.hpp"
#include "records/json_size.hpp"
#include "runtime/compute_pool.hpp"

namespace korvane {
namespace {

CommandResult protocol_failure(std::string text) { return std::unexpected(McpError::protocol(std::move(text)).to_string()); }

// A value from the connection may still hold text the writer refuses (a string that is not UTF-8).
CommandResult written(const OrderedJson& answer) {
  try {
    return answer_json(answer);
  } catch (const nlohmann::json::exception& e) {
    std::string message = e.what();
    // The library puts "[json.exception.type_error.N] " before its message.
    if (auto pos = message.find("] "); message.starts_with("[json.exception") && pos != std::string::npos) {
      // "[json.exception.type_error.316] invalid UTF-8 byte" becomes "invalid UTF-8 byte": the cut
      // ends after the first "] ".
      message.erase(0, pos + 2);
    }
    return protocol_failure(std::move(message));
  }
}

// An explicit null counts as missing. The pointer refers into `object` and is valid only while
// that lives unchanged.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string debug_text(const Json& value) {
  try {
    return write_compact(value);
  } catch (const nlohmann::json::exception&) {
    // Invalid UTF-8 is replaced here instead of refused, so describing a bad result does not throw
    // over its text.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

CommandResult unexpected_response_type() {
  return protocol_failure(ServiceError{ServiceError::UnexpectedResponse{}}.message());
}

}  // namespace

CommandResult request_failure_answer(const ServiceError& error) { return protocol_failure(error.message()); }

CommandResult tool_call_answer(const Json& result) {
  const Json* content = result.is_object() ? member(result, "content") : nullptr;
  const Json* structured = result.is_object() ? member(result, "structuredContent") : nullptr;
  const Json* is_error = result.is_object() ? member(result, "isError") : nullptr;
  const Json* meta = result.is_object() ? member(result, "_meta") : nullptr;
  // `content` must be an array when present, and may be missing only if `structuredContent` is
  // there. So {"structuredContent": {"n": 1}} passes, while {"content": "hi"} fails whatever else
  // it holds.
  const bool is_call_result = result.is_object() && (content ? content->is_array() : structured != nullptr) &&
                              (!is_error || is_error->is_boolean()) && (!meta || meta->is_object());
  if (!is_call_result) return protocol_failure("unexpected response: " + debug_text(result));

  OrderedJson answer = OrderedJson::object();
  // A result with structured content alone still answers an empty `content` array, so the member
  // is present in every successful answer.
  answer["content"] = content ? OrderedJson(*content) : OrderedJson::array();
  if (structured) answer["structuredContent"] = OrderedJson(*structured);
  if (is_error) answer["isError"] = is_error->get<bool>();
  if (meta) answer["_meta"] = OrderedJson(*meta);
  return written(answer);
}

CommandResult resource_read_answer(const Json& result) {
  const Json* contents = result.is_object() ? member(result, "contents") : nullptr;
  if (!contents || !contents->is_array()) return unexpected_response_type();
  return written(OrderedJson{{"contents", OrderedJson(*contents)}});
}

CommandResult prompt_get_answer(const Json& result) {
  const Json* messages = result.is_object() ? member(result, "messages") : nullptr;
  const Json* description = result.is_object() ? member(result, "description") : nullptr;
  // The description is optional, but one that is neither null nor a string refuses the whole
  // result.
  if (!messages || !messages->is_array() || (description && !description->is_string())) {
    return unexpected_response_type();
  }
  OrderedJson answer = OrderedJson::object();
  if (description) answer["description"] = description->get<std::string>();
  answer["messages"] = OrderedJson(*messages);
  return written(answer);
}

boost::asio::awaitable<CommandResult> write_answer(Json result, AnswerWriter write) {
  // The size check decides where the work runs; the answer is built by the same `write` either
  // way.
  if (!json_holds_at_least(result, kComputeOffLoopBytes)) co_return write(result);
  // The result is moved into the task, which then owns it, so it must not be used here afterwards.
  auto written = co_await run_off_loop([result = std::move(result), write] { return write(result); });
  // This is the task itself failing; an error that `write` returns is passed on below unchanged.
  if (!written) co_return protocol_failure("the answer could not be written");
  co_return std::move(*written);
}

}  // namespace korvane
