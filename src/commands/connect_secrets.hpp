#pragma once
// The stored secrets a connect uses, and the write-back of refreshed OAuth credentials.
#include <expected>
#include <string>

#include "commands/app_state.hpp"
#include "secrets/secret_bundle.hpp"

namespace korvane {

// The server's stored bundle; none stored, or a store that cannot be read (logged as
// "failed to read secrets"), gives the empty bundle.
SecretBundle read_server_secrets(AppState& state, const std::string& id);

enum class OAuthWriteBack {
  Stored,      // the refreshed credentials replaced the ones refreshed from
  ServerGone,  // no bundle is stored any more: the server was deleted meanwhile
  Superseded,  // an edit stored other credentials meanwhile; they stay
};

// Under the secrets lock, reads the server's bundle again and replaces only its `oauth` with
// `refreshed`, so secret values an edit stored during the refresh survive. Nothing is written
// when the bundle is gone or holds other credentials than `refreshed_from`. A store that
// cannot be read or written gives "failed to store refreshed credentials: {e}".
std::expected<OAuthWriteBack, std::string> write_back_refreshed_oauth(AppState& state, const std::string& id,
                                                                      const OAuthCreds& refreshed_from,
                                                                      const OAuthCreds& refreshed);

}  // namespace korvane
