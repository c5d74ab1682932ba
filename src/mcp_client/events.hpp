#pragma once
// The items this subsystem sends to the window's event forwarder.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace korvane {

struct McpProgressEvent {
  std::string server_id;
  std::string token;  // a text token as it is, an integer token in decimal
  double progress = 0;
  std::optional<double> total;
  std::optional<std::string> message;
};

struct McpHealthEvent {
  std::string server_id;
  std::uint64_t latency_ms = 0;
  std::uint64_t last_synced_ms = 0;
};

struct McpStatusEvent {
  std::string server_id;
  std::string status;  // "connected", "degraded", "error"
  std::optional<std::string> detail;
};

struct McpCatalogChangedEvent {
  std::string server_id;
  std::string kind;  // "tools", "resources", "prompts"
};

using McpEvent = std::variant<McpProgressEvent, McpHealthEvent, McpStatusEvent, McpCatalogChangedEvent>;

}  // namespace korvane
