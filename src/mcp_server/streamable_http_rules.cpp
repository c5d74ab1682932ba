/*
 * Reduces header values to a plain form and compares those, so letter case, surrounding blanks and
 * media type parameters do not affect a match. The functions hold no changing state and can be
 * called in any order. A missing header arrives as an empty optional and matches nothing, though
 * an empty host list lets it through.
 */
#include "mcp_server/streamable_http_rules.hpp"

#include <algorithm>

#include "mcp_server/streamable_http_server.hpp"
#include "records/json_types.hpp"

namespace korvane {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Only A to Z change, whatever the locale; other bytes pass through as they are.
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The media type of one Accept or Content-Type entry, parameters dropped.
std::string media_type(std::string_view entry) { return lower(trim(entry.substr(0, entry.find(';')))); }

}  // namespace

const std::vector<std::string>& supported_mcp_protocol_versions() {
  static const std::vector<std::string> versions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05",
                                                 "2024-10-07"};
  return versions;
}

std::string host_header_name(std::string_view host) {
  host = trim(host);
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    // "[::1]:8080" has its bracket at 4, so substr(1, 3) gives "::1"; without a closing bracket
    // the rest is taken.
    return lower(host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // One colon separates a port; more are a bare IPv6 address.
  const auto colon = host.find(':');
  // "Example.com:80" becomes "example.com", while "::1" has a second colon and stays whole.
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return lower(host);
}

bool has_several_host_fields(const HttpHeaders& headers) { return headers.get_all("host").size() > 1; }

bool host_allowed(std::optional<std::string_view> host, const std::vector<std::string>& allowed) {
  if (allowed.empty()) return true;
  if (!host) return false;
  const std::string name = host_header_name(*host);
  // Entries are lowered but not stripped, so one written with a port or brackets matches no
  // header.
  return std::ranges::any_of(allowed, [&](const std::string& entry) { return lower(entry) == name; });
}

AcceptedReplies parse_accept(std::optional<std::string_view> accept) {
  AcceptedReplies replies;
  if (!accept) return replies;
  std::string_view rest = *accept;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string type = media_type(rest.substr(0, comma));
    // After the last entry there is no comma, and the emptied rest ends the loop.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (type == "application/json" || type == "application/*" || type == "*/*") replies.json = true;
    if (type == "text/event-stream") replies.event_stream = true;
  }
  return replies;
}

bool is_json_content_type(std::optional<std::string_view> content_type) {
  return content_type && media_type(*content_type) == "application/json";
}

bool is_supported_protocol_version(std::string_view version) {
  return std::ranges::find(supported_mcp_protocol_versions(), version) != supported_mcp_protocol_versions().end();
}

HttpServerResponse json_rpc_refusal(unsigned status, int code, std::string message) {
  const Json body = {{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", std::move(message)}}}, {"id", nullptr}};
  return make_text_response(status, "application/json", body.dump());
}

}  // namespace korvane
