#pragma once
// How this program authenticates at an authorization server's token endpoint. It registers as a
// public client ("none"), but RFC 7591 lets the server answer with another method and a client
// secret; the code exchange and every refresh then authenticate as that answer says
// (RFC 6749 section 2.3.1).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http_types.hpp"
#include "records/json_types.hpp"
#include "secrets/secret_bundle.hpp"

namespace korvane {

enum class TokenEndpointAuthMethod { None, ClientSecretBasic, ClientSecretPost };

struct OAuthClient {
  std::string client_id;
  // Only with a method that sends it.
  std::optional<std::string> client_secret;
  TokenEndpointAuthMethod auth_method = TokenEndpointAuthMethod::None;

  bool operator==(const OAuthClient&) const = default;
};

// "none", "client_secret_basic", "client_secret_post".
std::string_view auth_method_name(TokenEndpointAuthMethod method);

// The client a registration answer describes: its "client_id", "client_secret" and
// "token_endpoint_auth_method". Without a method the answer's secret decides: with one the
// RFC 7591 default "client_secret_basic", without one the "none" that was asked for. A method
// this program cannot use, or one that needs a secret the answer lacks, is refused; the error
// never quotes the secret.
std::expected<OAuthClient, std::string> client_from_registration(const Json& answer);

// The client kept in stored credentials, read back; refused like a registration answer.
std::expected<OAuthClient, std::string> client_from_creds(const OAuthCreds& creds);

// The stored credentials of this client with the given token response.
OAuthCreds creds_of(const OAuthClient& client, Json token_response);

// Adds the client's authentication to a token request: HTTP Basic of the form-encoded id and
// secret, the id and the secret as form fields, or the id alone for a public client.
void authenticate_token_request(const OAuthClient& client, HttpRequest& request,
                                std::vector<std::pair<std::string, std::string>>& form);

}  // namespace korvane
