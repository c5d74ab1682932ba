#pragma once
// What the secret store keeps per server, and their JSON forms inside the encrypted file.
#include <map>
#include <optional>
#include <string>

#include "records/json_read.hpp"
#include "records/json_types.hpp"

namespace korvane {

// A server's OAuth result.
struct OAuthCreds {
  std::string client_id;
  // The token endpoint's response exactly as received.
  Json token_response;
  // Kept only when the registration made a confidential client: its secret and how the token
  // endpoint takes it ("client_secret_basic" or "client_secret_post"); refreshes need both.
  std::optional<std::string> client_secret = std::nullopt;
  std::optional<std::string> token_endpoint_auth_method = std::nullopt;
  // The authorization server that issued the tokens, and its token endpoint then: the tokens and
  // the client secret go nowhere else. Absent in stores written before they were kept.
  std::optional<std::string> issuer = std::nullopt;
  std::optional<std::string> token_endpoint = std::nullopt;

  bool operator==(const OAuthCreds&) const = default;
};

// One server's secrets; the names of headers and variables live in its configuration.
struct SecretBundle {
  std::optional<std::string> bearer_token;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> env;
  std::optional<OAuthCreds> oauth;

  bool operator==(const SecretBundle&) const = default;
};

// Server id to bundle; the reserved id "__proxy__" holds the proxy's access token.
using SecretMap = std::map<std::string, SecretBundle>;
inline constexpr std::string_view kProxySecretsId = "__proxy__";

ReadResult<OAuthCreds> read_oauth_creds(const OrderedJson& v, JsonSource source);
ReadResult<SecretBundle> read_secret_bundle(const OrderedJson& v, JsonSource source);
OrderedJson write_oauth_creds(const OAuthCreds& creds);
// Leaves out absent and empty members, so an empty bundle is "{}".
OrderedJson write_secret_bundle(const SecretBundle& bundle);

// The decrypted content of the store: one JSON object of server id to bundle.
ReadResult<SecretMap> read_secret_map_text(std::string_view text);
std::string write_secret_map_text(const SecretMap& secrets);

}  // namespace korvane
