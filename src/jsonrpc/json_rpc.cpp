/*
 * Sorts parsed JSON values into the four message shapes and builds such values for sending.
 * Reading checks the version first, then lets the members present decide the shape, with "method"
 * looked at before "result" and "error". A failed check yields no message and, if the caller
 * asked, a reason. The functions share no state.
 */
#include "jsonrpc/json_rpc.hpp"

#include "records/json_text.hpp"

namespace korvane {
namespace {

// Null, booleans and fractions such as 1.5 are refused.
bool is_valid_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

// Only an integer code is required: a missing or non-text message leaves the text empty.
std::optional<JsonRpcError> read_error_object(const Json& error) {
  if (!error.is_object()) return std::nullopt;
  auto code = error.find("code");
  auto message = error.find("message");
  if (code == error.end() || !code->is_number_integer()) return std::nullopt;
  JsonRpcError out;
  out.code = static_cast<std::int32_t>(code->get<std::int64_t>());
  if (message != error.end() && message->is_string()) out.message = message->get<std::string>();
  // A null "data" is stored as a present value, so to_json writes it back, while an absent one
  // stays absent.
  if (auto data = error.find("data"); data != error.end()) out.data = *data;
  return out;
}

}  // namespace

std::string JsonRpcError::to_string() const {
  // Code -32601, message "no tool" and data {"a":1} give: -32601: no tool({"a":1}).
  std::string text = std::to_string(code) + ": " + message;
  // A null "data" is how many servers write "no data"; it is still passed on as it came.
  if (data && !data->is_null()) text += "(" + write_compact(*data) + ")";
  return text;
}

Json JsonRpcError::to_json() const {
  Json error = {{"code", code}, {"message", message}};
  if (data) error["data"] = *data;
  return error;
}

std::optional<JsonRpcMessage> read_json_rpc_message(Json&& value, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<JsonRpcMessage> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (!value.is_object()) return fail("not a JSON object");
  if (auto version = value.find("jsonrpc"); version == value.end() || *version != "2.0") {
    return fail("missing \"jsonrpc\": \"2.0\"");
  }
  auto id = value.find("id");
  auto method = value.find("method");
  // The members are moved out: a page of a list can be megabytes, and nothing reads the message after this.
  auto take = [&](const char* key) -> Json {
    auto member = value.find(key);
    // Moving a value leaves its member in place, so the iterators found above stay valid.
    return member == value.end() ? Json() : std::move(*member);
  };
  if (method != value.end()) {
    if (!method->is_string()) return fail("method is not a string");
    std::string name = std::move(method->get_ref<std::string&>());
    // Only an absent id makes a notification; "id": null is present and fails the next check.
    if (id == value.end()) return JsonRpcNotification{std::move(name), take("params")};
    if (!is_valid_id(*id)) return fail("request id is neither a string nor an integer");
    return JsonRpcRequest{std::move(*id), std::move(name), take("params")};
  }
  if (id == value.end()) return fail("neither a request, a notification nor a response");
  // When both "result" and "error" are present, the result wins.
  if (auto result = value.find("result"); result != value.end()) {
    if (!is_valid_id(*id)) return fail("response id is neither a string nor an integer");
    return JsonRpcResponse{std::move(*id), std::move(*result)};
  }
  if (auto error = value.find("error"); error != value.end()) {
    auto parsed = read_error_object(*error);
    if (!parsed) return fail("malformed error object");
    // The id is not checked here, so an error with a null id still gets through.
    return JsonRpcErrorResponse{std::move(*id), std::move(*parsed)};
  }
  return fail("response without result or error");
}

std::optional<JsonRpcMessage> read_json_rpc_message(const Json& value, std::string* why) {
  // The copy is what gets emptied; the caller's value stays whole.
  return read_json_rpc_message(Json(value), why);
}

Json make_request(const JsonRpcId& id, std::string_view method, Json params) {
  Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // Null stands for no params, matching what the reader gives for an absent member.
  if (!params.is_null()) message["params"] = std::move(params);
  return message;
}

Json make_notification(std::string_view method, Json params) {
  Json message = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  return message;
}

Json make_response(const JsonRpcId& id, Json result) {
  // A null result is still written, since the reader knows a response by that member.
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json make_error_response(const JsonRpcId& id, const JsonRpcError& error) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", error.to_json()}};
}

}  // namespace korvane
