/*
 * Asks an MCP server, without a token, how it wants to be authorized. A GET goes first, and a POST
 * with an initialize request follows only when the GET brought no 401. The first 401 ends the
 * probe with what its WWW-Authenticate headers say, while a request that gets no response ends it
 * with an error. A session the server opened for the POST is closed again with a DELETE.
 */
#include "oauth/server_challenge.hpp"

#include "mcp_client/client_service.hpp"
#include "jsonrpc/json_rpc.hpp"
#include "oauth/www_authenticate.hpp"
#include "records/json_text.hpp"

namespace korvane {

namespace asio = boost::asio;

namespace {

HttpRequest probe_request(HttpMethod method, const OAuthUrl& server, const OAuthHttpOptions& options) {
  HttpRequest request;
  request.method = method;
  request.url = server.text();
  request.headers.set("MCP-Protocol-Version", options.discovery_protocol_version);
  request.headers.set("Accept", "application/json, text/event-stream");
  request.options.total_timeout = options.request_timeout;
  if (method == HttpMethod::Post) {
    request.headers.set("Content-Type", "application/json");
    request.body = write_compact(make_request(Json(0), "initialize", initialize_params()));
  }
  return request;
}

std::optional<ServerChallenge> challenge_of(const HttpResponse& response) {
  if (response.status() != 401) return std::nullopt;
  ServerChallenge challenge;
  // Each parameter is taken from the first header that has it, so the two may come from different
  // headers. A 401 without either still counts as a challenge and ends the probe.
  for (auto header : response.headers().get_all("WWW-Authenticate")) {
    if (!challenge.resource_metadata) challenge.resource_metadata = challenge_param(header, "resource_metadata");
    if (!challenge.scope) challenge.scope = challenge_param(header, "scope");
  }
  return challenge;
}

std::string no_answer(const OAuthUrl& server, const HttpError& error) {
  return "request to " + server.text() + " failed: " + error.message;
}

}  // namespace

asio::awaitable<std::expected<ServerChallenge, std::string>> probe_server_challenge(HttpClient& client,
                                                                                   const OAuthUrl& server,
                                                                                   const OAuthHttpOptions& options) {
  // Only the heads matter: dropping a response ends its transfer (perhaps an event stream).
  {
    auto response = co_await client.send(probe_request(HttpMethod::Get, server, options));
    if (!response) co_return std::unexpected(no_answer(server, response.error()));
    if (auto challenge = challenge_of(*response)) co_return std::move(*challenge);
  }
  // Declared outside the block because it outlives the response: the id is copied out, and the
  // response is dropped before the DELETE is sent.
  std::optional<std::string> session;
  {
    auto response = co_await client.send(probe_request(HttpMethod::Post, server, options));
    if (!response) co_return std::unexpected(no_answer(server, response.error()));
    if (auto challenge = challenge_of(*response)) co_return std::move(*challenge);
    if (auto id = response->header("Mcp-Session-Id")) session = std::string(*id);
  }
  // A server that let the initialize through without a token may have opened a session for it.
  if (session) {
    // The result of the DELETE is ignored, as the probe's answer is already settled by then.
    HttpRequest end = probe_request(HttpMethod::Delete, server, options);
    end.headers.set("Mcp-Session-Id", *session);
    (void)co_await client.fetch(std::move(end));
  }
  // No 401 at all is a success with an empty challenge, which looks the same to the caller as a
  // 401 that named neither parameter.
  co_return ServerChallenge{};
}

}  // namespace korvane
