/*
 * Turns payloads into readable text and upstream failures into an HTTP status paired with a
 * JSON-RPC error.
 */
#include "jsonrpc/payload_text.hpp"

#include <algorithm>
#include <cctype>

namespace korvane {

std::string payload_json_text(const Json& value) {
  if (value.is_null()) return "{}";
  try {
    return value.dump(2);
  } catch (const Json::exception&) {
    // dump throws on text that is not valid UTF-8, for one.
    return {};
  }
}

MappedUpstreamError map_upstream_error(const ServiceError& failure) {
  if (const auto* rpc = failure.rpc_error()) return {500, *rpc};
  const std::string text = failure.message();
  if (std::holds_alternative<ServiceError::Timeout>(failure.kind)) {
    return {504, JsonRpcError{kJsonRpcInternalError, "upstream timeout: " + text, std::nullopt}};
  }
  // The lowered copy serves the search only: "Read Timeout" gives 504 and keeps its capitals,
  // "timed out" gives 500.
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::uint16_t status = lower.find("timeout") != std::string::npos ? 504 : 500;
  return {status, JsonRpcError{kJsonRpcInternalError, text, std::nullopt}};
}

}  // namespace korvane
