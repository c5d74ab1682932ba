/*
 * Turns a registration answer or stored credentials into one client description, and turns that
 * description back into stored form or into the authentication part of a token request. Both
 * readers pass through client_of, so a client that needs a secret leaves it with a non-empty one,
 * and a public client leaves it with none. creds_of writes fields that client_from_creds reads
 * back to the same method.
 */
#include "oauth/client_authentication.hpp"

#include "oauth/oauth_url.hpp"
#include "secrets/base64_text.hpp"

namespace korvane {

namespace {

// Read in both directions, by name for incoming text and by value for the name to store, so a new
// method needs just one row here to be both accepted and written.
constexpr std::pair<std::string_view, TokenEndpointAuthMethod> kMethods[] = {
    {"none", TokenEndpointAuthMethod::None},
    {"client_secret_basic", TokenEndpointAuthMethod::ClientSecretBasic},
    {"client_secret_post", TokenEndpointAuthMethod::ClientSecretPost},
};

std::expected<TokenEndpointAuthMethod, std::string> read_method(std::string_view name) {
  for (const auto& [known, method] : kMethods) {
    if (name == known) return method;
  }
  return std::unexpected("token_endpoint_auth_method " + std::string(name) + " is not supported");
}

// The one rule for a registration answer and for stored credentials.
std::expected<OAuthClient, std::string> client_of(std::string client_id, std::optional<std::string> secret,
                                                  const std::optional<std::string>& method_name) {
  OAuthClient client{std::move(client_id), std::nullopt, TokenEndpointAuthMethod::None};
  // A named method outranks the presence of a secret: "none" together with a secret gives a public
  // client, and the secret is dropped at the early return below. Only when no method is named does
  // a secret select Basic.
  if (method_name) {
    auto method = read_method(*method_name);
    if (!method) return std::unexpected(std::move(method.error()));
    client.auth_method = *method;
  } else if (secret) {
    client.auth_method = TokenEndpointAuthMethod::ClientSecretBasic;
  }
  if (client.auth_method == TokenEndpointAuthMethod::None) return client;
  // An empty secret counts as missing, so a client that could not authenticate is refused here and
  // not later at the token endpoint.
  if (!secret || secret->empty()) {
    return std::unexpected("token_endpoint_auth_method " + std::string(auth_method_name(client.auth_method)) +
                           " needs a client_secret, and none was issued");
  }
  client.client_secret = std::move(secret);
  return client;
}

std::optional<std::string> text_member(const Json& object, std::string_view name) {
  auto found = object.find(name);
  // A member of another type reads as absent, so a null "client_secret" means that no secret was
  // issued.
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::string_view auth_method_name(TokenEndpointAuthMethod method) {
  for (const auto& [name, known] : kMethods) {
    if (method == known) return name;
  }
  return "none";
}

std::expected<OAuthClient, std::string> client_from_registration(const Json& answer) {
  auto client_id = answer.is_object() ? text_member(answer, "client_id") : std::nullopt;
  if (!client_id || client_id->empty()) return std::unexpected(std::string("the answer has no client_id"));
  return client_of(std::move(*client_id), text_member(answer, "client_secret"),
                   text_member(answer, "token_endpoint_auth_method"));
}

std::expected<OAuthClient, std::string> client_from_creds(const OAuthCreds& creds) {
  return client_of(creds.client_id, creds.client_secret, creds.token_endpoint_auth_method);
}

OAuthCreds creds_of(const OAuthClient& client, Json token_response) {
  OAuthCreds creds{client.client_id, std::move(token_response)};
  // A public client stores neither field. client_of then finds no method and no secret, and
  // arrives at None again.
  if (client.auth_method != TokenEndpointAuthMethod::None) {
    creds.client_secret = client.client_secret;
    creds.token_endpoint_auth_method = std::string(auth_method_name(client.auth_method));
  }
  return creds;
}

void authenticate_token_request(const OAuthClient& client, HttpRequest& request,
                                std::vector<std::pair<std::string, std::string>>& form) {
  const std::string secret = client.client_secret.value_or("");
  switch (client.auth_method) {
    case TokenEndpointAuthMethod::ClientSecretBasic: {
      // Both parts are encoded before they are joined, so the one bare colon is the separator: id
      // "a:b" with secret "c" becomes "a%3Ab:c".
      const std::string credentials = form_encode_component(client.client_id) + ":" + form_encode_component(secret);
      request.headers.set("Authorization",
                          "Basic " + encode_base64(reinterpret_cast<const unsigned char*>(credentials.data()),
                                                   credentials.size()));
      break;
    }
    case TokenEndpointAuthMethod::ClientSecretPost:
      // The id and secret travel in the body here, so the caller must encode the form after this
      // call.
      form.emplace_back("client_id", client.client_id);
      form.emplace_back("client_secret", secret);
      break;
    case TokenEndpointAuthMethod::None:
      form.emplace_back("client_id", client.client_id);
      break;
  }
}

}  // namespace korvane
