#pragma once
// The HTTP exchanges of discovery and token requests: bounded in time and size, answered with
// the status, the head and the body read as JSON when it is JSON.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/http_client.hpp"
#include "http/http_types.hpp"
#include "records/json_types.hpp"

namespace korvane {

struct OAuthHttpOptions {
  // Each discovery or token request as a whole, connecting included.
  std::chrono::milliseconds request_timeout{30000};
  // Metadata documents and token answers are small; more than this is refused.
  std::uint64_t max_body_bytes = 1024 * 1024;
  // Sent as "MCP-Protocol-Version" on every discovery request.
  std::string discovery_protocol_version = "2024-11-05";
  // Ask the server itself first (GET, then a POST of initialize): its 401 challenge may name
  // the resource metadata and the scopes.
  bool probe_server = true;
};

struct OAuthJsonReply {
  HttpResponseHead head;
  // The body as JSON, or nothing when it is empty or not JSON.
  std::optional<Json> body;
};

// A GET of a metadata document with the discovery headers.
HttpRequest oauth_metadata_request(std::string url, const OAuthHttpOptions& options);

// Sends the request with the options' limits and reads the whole answer. Fails only when no
// answer came (the text names the URL and the client's failure).
boost::asio::awaitable<std::expected<OAuthJsonReply, std::string>> fetch_oauth_json(HttpClient& client,
                                                                                    HttpRequest request,
                                                                                    const OAuthHttpOptions& options);

// A body as JSON: nothing when it is not JSON or nests deeper than the depth limit. Half a
// surrogate pair in an escape reads as U+FFFD.
std::optional<Json> read_oauth_json_body(std::string_view body);

// "HTTP 400: invalid_grant (the refresh token has expired)": the status and, when the body is an
// OAuth error answer (RFC 6749 section 5.2), its error code and description.
std::string oauth_error_text(int status, const std::optional<Json>& body);

// True when the body is an OAuth error answer: an object whose "error" is a text.
bool is_oauth_error_answer(const std::optional<Json>& body);

}  // namespace korvane
