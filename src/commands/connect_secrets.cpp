/*
 * Reads a server's stored secrets for a connect and puts refreshed OAuth credentials back. The
 * lock is not held between the two calls, so the caller hands the write-back the credentials it
 * started from, and these are compared with the store again before anything is replaced.
 */
#include "commands/connect_secrets.hpp"

#include "commands/command_log.hpp"
#include "telemetry/logging.hpp"

namespace korvane {

SecretBundle read_server_secrets(AppState& state, const std::string& id) {
  std::expected<std::optional<SecretBundle>, SecretStoreError> stored;
  {
    // The inner scope releases the store before a failure is logged.
    auto store = state.secrets.lock();
    stored = get_server_secrets(*store, id);
  }
  if (!stored) {
    log_event(LogLevel::Error, kCommandsLogTarget, "failed to read secrets",
              OrderedJson{{"server_id", id}, {"error", stored.error().display()}});
    return SecretBundle{};
  }
  return stored->value_or(SecretBundle{});
}

std::expected<OAuthWriteBack, std::string> write_back_refreshed_oauth(AppState& state, const std::string& id,
                                                                      const OAuthCreds& refreshed_from,
                                                                      const OAuthCreds& refreshed) {
  auto failed = [](const SecretStoreError& e) {
    return std::unexpected("failed to store refreshed credentials: " + e.display());
  };
  auto store = state.secrets.lock();
  auto current = get_server_secrets(*store, id);
  if (!current) return failed(current.error());
  if (!*current) return OAuthWriteBack::ServerGone;
  SecretBundle bundle = std::move(**current);
  // A bundle whose `oauth` was removed differs as well and counts as superseded, so a refresh does
  // not bring back credentials that an edit took out.
  if (bundle.oauth != refreshed_from) return OAuthWriteBack::Superseded;
  bundle.oauth = refreshed;
  if (auto put = put_server_secrets(*store, id, bundle); !put) return failed(put.error());
  return OAuthWriteBack::Stored;
}

}  // namespace korvane
