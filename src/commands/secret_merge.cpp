/*
 * Copies the bearer token, headers and env by name in both directions, so a member added to either
 * type is not carried across until it is listed here.
 */
#include "commands/secret_merge.hpp"

namespace korvane {

SecretBundle merge_secret_bundle(SecretsInput input, const std::optional<SecretBundle>& stored,
                                 std::optional<OAuthCreds> taken) {
  SecretBundle bundle;
  bundle.bearer_token = std::move(input.bearer_token);
  bundle.headers = std::move(input.headers);
  bundle.env = std::move(input.env);
  // Either source replaces the credentials whole; with neither, oauth stays empty.
  if (taken) {
    bundle.oauth = std::move(taken);
  } else if (stored) {
    bundle.oauth = stored->oauth;
  }
  return bundle;
}

SecretsInput secrets_input_from_bundle(const std::optional<SecretBundle>& stored) {
  SecretsInput input;
  if (!stored) return input;
  input.bearer_token = stored->bearer_token;
  input.headers = stored->headers;
  input.env = stored->env;
  return input;
}

}  // namespace korvane
