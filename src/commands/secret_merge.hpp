#pragma once
// Between the secret values the window edits and the bundle the secret store keeps.
#include <optional>

#include "records/server_config.hpp"
#include "secrets/secret_bundle.hpp"

namespace korvane {

// The bundle to store: the window's bearer token, headers and env exactly as sent (nothing of
// the stored ones is carried over), and the newly taken OAuth credentials, else the stored ones.
// The flow id is dropped.
SecretBundle merge_secret_bundle(SecretsInput input, const std::optional<SecretBundle>& stored,
                                 std::optional<OAuthCreds> taken);

// What the editor may see of a stored bundle: never its OAuth credentials, and no flow id.
SecretsInput secrets_input_from_bundle(const std::optional<SecretBundle>& stored);

}  // namespace korvane
