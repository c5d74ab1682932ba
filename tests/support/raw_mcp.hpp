#pragma once
// MCP requests written by hand over the plain TCP client of raw_http, for the tests whose
// clients must do what no SDK client does: stop reading, or leave without a DELETE.
#include <optional>
#include <string>
#include <string_view>

namespace korvane::testing {

// The value of the first field of that name (compared without regard to case) in a response
// text's head.
std::optional<std::string> response_header(std::string_view response, std::string_view name);

// An initialize request for `path` on a connection of its own, which then closes: the session
// id the server named, empty when there was none.
std::string raw_mcp_initialize(int port, std::string_view path, std::string_view client_name);

// The head of a bodyless request of the session (a GET opens its event stream); `extra_fields`
// are further "Name: value\r\n" lines.
std::string raw_mcp_head(std::string_view method, std::string_view path, std::string_view session,
                         std::string_view extra_fields = {});

// A POST of the JSON-RPC message `body` in the session, answered as `accept` allows.
std::string raw_mcp_post(std::string_view path, std::string_view session, std::string_view accept,
                         std::string_view body);

}  // namespace korvane::testing
