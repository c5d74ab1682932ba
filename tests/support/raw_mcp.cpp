/*
 * Writes MCP requests as plain HTTP/1.1 text and picks fields out of raw response text.
 * raw_mcp_initialize carries out a whole exchange on a connection that lives only for the call,
 * while the head and post builders just return text for the caller to send. The session id it
 * returns is what the caller hands to those builders.
 */
#include "support/raw_mcp.hpp"

#include <cctype>

#include "support/raw_http.hpp"

namespace korvane::testing {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> response_header(std::string_view response, std::string_view name) {
  // Lowercasing changes no byte's position, so an offset found in this copy also holds in
  // `response`, where the value still has its own case.
  const std::string head = lower(response.substr(0, response.find("\r\n\r\n")));
  // The leading line break ties the match to the start of a line: "id" does not match inside
  // "mcp-session-id:".
  const std::string field = "\r\n" + lower(name) + ":";
  const std::size_t at = head.find(field);
  if (at == std::string::npos) return std::nullopt;
  std::size_t begin = at + field.size();
  const std::size_t end = head.find("\r\n", begin);
  while (begin < end && (response[begin] == ' ' || response[begin] == '\t')) ++begin;
  return std::string(response.substr(begin, end - begin));
}

std::string raw_mcp_initialize(int port, std::string_view path, std::string_view client_name) {
  // `client_name` goes in without JSON escaping, so it must hold no quote, backslash or control
  // character.
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":")" +
      std::string(client_name) + R"(","version":"1"}}})";
  RawHttpConnection connection(port);
  if (!connection.send("POST " + std::string(path) +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Accept: application/json, text/event-stream\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body)) {
    return {};
  }
  const auto response = connection.read_response();
  if (!response) return {};
  // An empty result covers a refused send, no complete response and a response without the field;
  // the status code is not looked at.
  return response_header(*response, "mcp-session-id").value_or("");
}

std::string raw_mcp_head(std::string_view method, std::string_view path, std::string_view session,
                         std::string_view extra_fields) {
  // `extra_fields` stands before the blank line that ends the head, so each field in it must bring
  // its own "\r\n".
  return std::string(method) + " " + std::string(path) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + std::string(session) +
         "\r\nMCP-Protocol-Version: 2025-11-25\r\n" + std::string(extra_fields) + "\r\n";
}

std::string raw_mcp_post(std::string_view path, std::string_view session, std::string_view accept,
                         std::string_view body) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept: " +
         std::string(accept) + "\r\nMcp-Session-Id: " + std::string(session) +
         "\r\nMCP-Protocol-Version: 2025-11-25\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

}  // namespace korvane::testing
