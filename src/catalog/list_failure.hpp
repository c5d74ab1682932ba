#pragma once
// Why one list request gave no page, as the connection reports it, with the text the user sees.
// The kind decides what the failure does to a catalog: see map_list_result.
#include <cstdint>
#include <optional>
#include <string>

#include "records/json_types.hpp"

namespace korvane {

inline constexpr std::int64_t kMethodNotFound = -32601;

struct ListFailure {
  enum class Kind { Rpc, UnexpectedResponse, TransportSend, TransportClosed, Cancelled, Timeout };
  Kind kind = Kind::TransportClosed;
  std::int64_t code = 0;  // the JSON-RPC error code, for Rpc only
  std::string text;       // "Mcp error: -32602: bad", "Transport closed", ...

  // "Mcp error: {code}: {message}", then the data's compact JSON in parentheses when present
  // (a null data counts as none).
  static ListFailure rpc(std::int64_t code, const std::string& message, const Json* data = nullptr);
  static ListFailure unexpected_response();
  static ListFailure transport_send(const std::string& detail);
  static ListFailure transport_closed();
  static ListFailure cancelled(const std::optional<std::string>& reason);
  // `limit` is the time limit as the connection renders durations ("10s", "250ms").
  static ListFailure timeout(const std::string& limit);
};

}  // namespace korvane
