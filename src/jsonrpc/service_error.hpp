#pragma once
// Why a request sent on a live connection failed, told apart so callers can react (retry on a
// dead connection, map a time-out) and rendered in the texts the user sees.
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "jsonrpc/json_rpc.hpp"

namespace korvane {

struct ServiceError {
  struct Rpc { JsonRpcError error; };                 // the peer answered with an error
  struct TransportSend { std::string detail; };       // the message could not be written
  // The connection ended first. `reason` is the transport's text when the other side or the
  // transport ended it (a line too long, the server's exit); none when we closed it ourselves.
  struct TransportClosed { std::optional<std::string> reason; };
  struct UnexpectedResponse {};                       // a result of another kind
  struct Cancelled { std::optional<std::string> reason; };
  struct Timeout { std::chrono::nanoseconds after; };

  std::variant<Rpc, TransportSend, TransportClosed, UnexpectedResponse, Cancelled, Timeout> kind;

  // "Mcp error: {}", "Transport send error: {}", "Transport closed" (or "Transport closed: {reason}"),
  // "Unexpected response type", "task cancelled for reason {}", "request timeout after {}".
  std::string message() const;

  bool is_dead_connection() const {
    return std::holds_alternative<TransportSend>(kind) || std::holds_alternative<TransportClosed>(kind);
  }
  const JsonRpcError* rpc_error() const {
    auto* rpc = std::get_if<Rpc>(&kind);
    return rpc ? &rpc->error : nullptr;
  }
};

// A duration the way the failure texts show it: "10s", "1.5s", "250ms", "12µs", "7ns".
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace korvane
