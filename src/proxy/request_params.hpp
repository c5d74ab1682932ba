#pragma once
// The checks of a client request's params that come before the proxy handles it: a request the
// protocol would refuse to read gets -32602 and leaves no flow.
#include <expected>
#include <string>
#include <string_view>

#include "jsonrpc/json_rpc.hpp"

namespace korvane {

// The text member, or -32602 "invalid params: missing text member '{member}'".
inline std::expected<std::string, JsonRpcError> require_text_member(const Json& params, std::string_view member) {
  if (params.is_object()) {
    auto it = params.find(member);
    if (it != params.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected(JsonRpcError{kJsonRpcInvalidParams,
                                      "invalid params: missing text member '" + std::string(member) + "'",
                                      std::nullopt});
}

// -32602 unless the member is an object.
inline std::expected<void, JsonRpcError> require_object_member(const Json& params, std::string_view member) {
  if (params.is_object()) {
    auto it = params.find(member);
    if (it != params.end() && it->is_object()) return {};
  }
  return std::unexpected(JsonRpcError{kJsonRpcInvalidParams,
                                      "invalid params: missing object member '" + std::string(member) + "'",
                                      std::nullopt});
}

}  // namespace korvane
