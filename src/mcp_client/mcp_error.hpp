/*
 * Carries a failure as a kind and its bare text; the prefix is added only when it is rendered.
 */
#pragma once
// The error of the MCP client side, rendered "not connected: {}", "transport: {}", "protocol: {}".
#include <string>

namespace korvane {

struct McpError {
  enum class Kind { NotConnected, Transport, Protocol };
  Kind kind;
  std::string text;

  // The text is the server id alone, so the id "files" renders as "not connected: files".
  static McpError not_connected(std::string server_id) { return {Kind::NotConnected, std::move(server_id)}; }
  static McpError transport(std::string text) { return {Kind::Transport, std::move(text)}; }
  static McpError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }

  std::string to_string() const {
    switch (kind) {
      case Kind::NotConnected: return "not connected: " + text;
      case Kind::Transport: return "transport: " + text;
      case Kind::Protocol: return "protocol: " + text;
    }
    // Reached only for a kind outside the three enumerators.
    return text;
  }
};

}  // namespace korvane
