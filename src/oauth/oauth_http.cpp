/*
 * Sends discovery and token requests through an HTTP client and reads the answers as JSON. An HTTP
 * error status still counts as a reply, so callers judge the status themselves and can turn an
 * OAuth error body into message text.
 */
#include "oauth/oauth_http.hpp"

#include "records/json_depth.hpp"
#include "records/json_fast_reader.hpp"

namespace korvane {

namespace asio = boost::asio;

HttpRequest oauth_metadata_request(std::string url, const OAuthHttpOptions& options) {
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = std::move(url);
  request.headers.set("MCP-Protocol-Version", options.discovery_protocol_version);
  request.headers.set("Accept", "application/json");
  return request;
}

asio::awaitable<std::expected<OAuthJsonReply, std::string>> fetch_oauth_json(HttpClient& client, HttpRequest request,
                                                                             const OAuthHttpOptions& options) {
  // Both limits overwrite whatever the caller set on the request.
  request.options.total_timeout = options.request_timeout;
  request.options.max_body_bytes = options.max_body_bytes;
  // Copied because the request is moved into the fetch, while the failure text still needs the
  // URL.
  const std::string url = request.url;
  auto reply = co_await client.fetch(std::move(request));
  if (!reply) co_return std::unexpected("request to " + url + " failed: " + reply.error().message);
  co_return OAuthJsonReply{std::move(reply->head), read_oauth_json_body(reply->body)};
}

std::optional<Json> read_oauth_json_body(std::string_view body) {
  // Refused on the text: copying the value of a body nested too deep would recurse.
  if (nesting_exceeds(body)) return std::nullopt;
  auto parsed = read_json_or_discarded(body);
  // A body of "null" is valid JSON and is returned as a filled optional, so callers still have to
  // check for an object.
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

bool is_oauth_error_answer(const std::optional<Json>& body) {
  if (!body || !body->is_object()) return false;
  auto error = body->find("error");
  return error != body->end() && error->is_string();
}

std::string oauth_error_text(int status, const std::optional<Json>& body) {
  std::string text = "HTTP " + std::to_string(status);
  // Past this check "error" is known to be a string, so the lookup below cannot throw. With an
  // empty description, status 400 and "invalid_grant" give "HTTP 400: invalid_grant".
  if (!is_oauth_error_answer(body)) return text;
  text += ": " + body->at("error").get<std::string>();
  auto description = body->find("error_description");
  if (description != body->end() && description->is_string() && !description->get_ref<const std::string&>().empty()) {
    text += " (" + description->get<std::string>() + ")";
  }
  return text;
}

}  // namespace korvane
