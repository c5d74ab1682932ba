#pragma once
// The request checks of the streamable HTTP server, as plain functions of header values.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_server/http_server_message.hpp"

namespace korvane {

// The host a Host header names, without its port or IPv6 brackets, in lower case.
std::string host_header_name(std::string_view host);

// HTTP/1.1 refuses a request with more than one Host field (400); so does an h2 request whose
// host field names another authority than its :authority, which then arrives as a second one.
inline constexpr std::string_view kManyHostsBody = "Bad Request: more than one Host header";
bool has_several_host_fields(const HttpHeaders& headers);

// True when the list is empty or names the header's host; a missing header is not allowed.
bool host_allowed(std::optional<std::string_view> host, const std::vector<std::string>& allowed);

// What an Accept header lets us answer with. "*/*" and "application/*" accept JSON only, so a
// client gets an event stream only when it asks for one.
struct AcceptedReplies {
  bool json = false;
  bool event_stream = false;
};
AcceptedReplies parse_accept(std::optional<std::string_view> accept);

// "application/json", parameters (a charset) aside, letters compared without regard to case.
bool is_json_content_type(std::optional<std::string_view> content_type);

bool is_supported_protocol_version(std::string_view version);

// A refusal the client's library can read: a JSON-RPC error object with a null id.
HttpServerResponse json_rpc_refusal(unsigned status, int code, std::string message);

}  // namespace korvane
