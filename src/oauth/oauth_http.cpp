#include "oauth/oauth_http.hpp"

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
  auto parsed = Json::parse(reply->body, nullptr, false);
  if (!parsed.is_discarded()) out.body = std::move(parsed);
  co_return out;
}

}  // namespace korvane
