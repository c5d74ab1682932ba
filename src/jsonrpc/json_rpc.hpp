#pragma once
// JSON-RPC 2.0 messages as MCP exchanges them: the four shapes, their reading and writing.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "records/json_types.hpp"

namespace korvane {

// A request id: our own are integers; the peer's are kept exactly as they came (text or integer).
using JsonRpcId = Json;

inline constexpr int kJsonRpcParseError = -32700;
inline constexpr int kJsonRpcInvalidRequest = -32600;
inline constexpr int kJsonRpcMethodNotFound = -32601;
inline constexpr int kJsonRpcInvalidParams = -32602;
inline constexpr int kJsonRpcInternalError = -32603;

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<Json> data;

  // "{code}: {message}", then "({data})" with the data written compact when there is data
  // other than null.
  std::string to_string() const;
  Json to_json() const;
  friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;
};

struct JsonRpcRequest {
  JsonRpcId id;
  std::string method;
  Json params;  // null when absent
};

struct JsonRpcNotification {
  std::string method;
  Json params;  // null when absent
};

struct JsonRpcResponse {
  JsonRpcId id;
  Json result;
};

struct JsonRpcErrorResponse {
  JsonRpcId id;  // null when the peer could not tell which request failed
  JsonRpcError error;
};

using JsonRpcMessage = std::variant<JsonRpcRequest, JsonRpcNotification, JsonRpcResponse, JsonRpcErrorResponse>;

// Sorts a parsed message into its shape; the text says why a value is no JSON-RPC message.
// The rvalue form moves the members out instead of copying them.
std::optional<JsonRpcMessage> read_json_rpc_message(Json&& value, std::string* why = nullptr);
std::optional<JsonRpcMessage> read_json_rpc_message(const Json& value, std::string* why = nullptr);

Json make_request(const JsonRpcId& id, std::string_view method, Json params);
Json make_notification(std::string_view method, Json params);
Json make_response(const JsonRpcId& id, Json result);
Json make_error_response(const JsonRpcId& id, const JsonRpcError& error);

}  // namespace korvane
