// The authorization servers' JSON answers: the input is a body, read as the discovery and token
// requests read it (no JSON past the depth limit), then by every reader of such answers:
// protected resource and authorization server metadata, a client registration, a token response
// (whose written form must read back the same) and an error answer.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_input.hpp"
#include "oauth/client_authentication.hpp"
#include "oauth/oauth_http.hpp"
#include "oauth/oauth_metadata.hpp"
#include "oauth/token_response.hpp"

namespace korvane::fuzz {
namespace {

void check_token_response(const Json& body) {
  (void)stored_refresh_token(body);
  const auto token = read_token_response(body);
  if (!token) return;
  const auto again = read_token_response(write_token_response(*token));
  check(again && *again == *token, "a token response written out reads back as another");
}

void read_answer(const std::optional<Json>& body) {
  (void)oauth_error_text(400, body);
  if (!body) return;
  (void)read_protected_resource_metadata(*body);
  (void)read_authorization_server_metadata(*body);
  if (const auto client = client_from_registration(*body)) {
    check(client->auth_method == TokenEndpointAuthMethod::None || client->client_secret.has_value(),
          "a client that authenticates with a secret has none");
  }
  check_token_response(*body);
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  const auto text = korvane::fuzz::as_text(data, size);
  korvane::fuzz::read_answer(read_oauth_json_body(text));
  return 0;
}
