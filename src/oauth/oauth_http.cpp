#include "oauth/oauth_http.hpp"

#include "records/json_depth.hpp"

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
  request.options.total_timeout = options.request_timeout;
  request.options.max_body_bytes = options.max_body_bytes;
  const std::string url = request.url;
  auto reply = co_await client.fetch(std::move(request));
  if (!reply) co_return std::unexpected("request to " + url + " failed: " + reply.error().message);
  OAuthJsonReply out{std::move(reply->head), std::nullopt};
  // A body nested too deep counts as no JSON, refused on the text: copying its value would recurse.
  if (nesting_exceeds(reply->body)) co_return out;
  auto parsed = Json::parse(reply->body, nullptr, false);
  if (!parsed.is_discarded()) out.body = std::move(parsed);
  co_return out;
}

bool is_oauth_error_answer(const std::optional<Json>& body) {
  if (!body || !body->is_object()) return false;
  auto error = body->find("error");
  return error != body->end() && error->is_string();
}

std::string oauth_error_text(int status, const std::optional<Json>& body) {
  std::string text = "HTTP " + std::to_string(status);
  if (!is_oauth_error_answer(body)) return text;
  text += ": " + body->at("error").get<std::string>();
  auto description = body->find("error_description");
  if (description != body->end() && description->is_string() && !description->get_ref<const std::string&>().empty()) {
    text += " (" + description->get<std::string>() + ")";
  }
  return text;
}

}  // namespace korvane
