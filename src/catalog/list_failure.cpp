/*
 * Pairs each way a list request can fail with its finished text. Only rpc takes a code from its
 * caller; the others store 0, so check the kind before reading it.
 */
#include "catalog/list_failure.hpp"

#include "records/json_text.hpp"

namespace korvane {

ListFailure ListFailure::rpc(std::int64_t code, const std::string& message, const Json* data) {
  std::string text = "Mcp error: " + std::to_string(code) + ": " + message;
  // Code -32602, message "bad" and data {"a":1} give: Mcp error: -32602: bad({"a":1}), with no
  // space before the parenthesis.
  if (data && !data->is_null()) text += "(" + write_compact(*data) + ")";
  return {Kind::Rpc, code, std::move(text)};
}

ListFailure ListFailure::unexpected_response() { return {Kind::UnexpectedResponse, 0, "Unexpected response type"}; }

ListFailure ListFailure::transport_send(const std::string& detail) {
  return {Kind::TransportSend, 0, "Transport send error: " + detail};
}

ListFailure ListFailure::transport_closed() { return {Kind::TransportClosed, 0, "Transport closed"}; }

ListFailure ListFailure::cancelled(const std::optional<std::string>& reason) {
  return {Kind::Cancelled, 0, "task cancelled for reason " + reason.value_or("<unknown>")};
}

ListFailure ListFailure::timeout(const std::string& limit) {
  return {Kind::Timeout, 0, "request timeout after " + limit};
}

}  // namespace korvane
