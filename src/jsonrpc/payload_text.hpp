#pragma once
// Request and response texts of recorded flows.
#include <cstdint>
#include <string>

#include "jsonrpc/json_rpc.hpp"
#include "jsonrpc/service_error.hpp"

namespace korvane {

// "{}" for null; otherwise two-space pretty JSON with sorted members and no final line break;
// empty when the value cannot be written.
std::string payload_json_text(const Json& value);

struct MappedUpstreamError {
  std::uint16_t status = 500;
  JsonRpcError error;
};

// A JSON-RPC error answer passes through (500); a time-out becomes -32603 "upstream timeout: {}"
// (504); any other failure -32603 with its text (504 when the text mentions a timeout, else 500).
MappedUpstreamError map_upstream_error(const ServiceError& failure);

}  // namespace korvane
