// The MCP server's 401 challenge: the input is the server's whole answer to the probe (GET, then
// the initialize POST), read by the probe over the client's own connection to a loopback server,
// whose "WWW-Authenticate" fields name the resource metadata and the scopes; and the same bytes
// as one field value, read for each parameter.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "fuzz_input.hpp"
#include "http/http_client.hpp"
#include "loopback.hpp"
#include "oauth/oauth_url.hpp"
#include "oauth/server_challenge.hpp"
#include "oauth/www_authenticate.hpp"

namespace korvane::fuzz {
namespace {

namespace asio = boost::asio;

void read_field_value(std::string_view value) {
  for (const std::string_view name : {"resource_metadata", "scope", "realm", "error"}) {
    (void)challenge_param(value, name);
  }
}

asio::awaitable<void> probe(std::uint16_t port) {
  HttpClient client(co_await asio::this_coro::executor);
  const auto server = parse_oauth_url("http://127.0.0.1:" + std::to_string(port) + "/mcp");
  check(server.has_value(), "the loopback server's URL does not parse");
  OAuthHttpOptions options;
  options.max_body_bytes = 16 * 1024;
  (void)co_await probe_server_challenge(client, *server, options);
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = korvane::fuzz::as_text(data, size);
  korvane::fuzz::read_field_value(answer);
  korvane::fuzz::run_client_against(answer, korvane::fuzz::probe);
  return 0;
}
