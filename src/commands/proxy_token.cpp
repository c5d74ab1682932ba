#include "commands/proxy_token.hpp"

#include <algorithm>
#include <exception>

#include "proxy/proxy_state.hpp"
#include "proxy/token_mask.hpp"
#include "telemetry/install_id.hpp"

namespace korvane {
namespace {

constexpr std::size_t kProxyTokenDigits = 24;

// A bundle with the token and nothing else, so the entry never carries a server's secrets.
SecretBundle proxy_token_bundle(const std::string& token) { return SecretBundle{token, {}, {}, std::nullopt}; }

std::string store_failure(const SecretStoreError& error) { return "failed to store proxy token: " + error.display(); }

// The random source failing is the one way a token cannot be made; the caller answers the text.
std::expected<std::string, std::string> try_new_proxy_token() {
  try {
    return new_proxy_token();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("failed to make proxy token: ") + e.what());
  }
}

}  // namespace

std::string new_proxy_token() {
  std::string digits = new_uuid_v4();
  std::erase(digits, '-');
  return std::string(kProxyTokenPrefix) + digits.substr(0, kProxyTokenDigits);
}

std::expected<std::string, std::string> reveal_proxy_token(AppState& state) {
  auto store = state.secrets.lock();
  auto stored = get_server_secrets(*store, kProxySecretsId);
  if (!stored) return std::unexpected(stored.error().display());
  if (*stored && (*stored)->bearer_token) return *(*stored)->bearer_token;

  auto token = try_new_proxy_token();
  if (!token) return token;
  if (auto put = put_server_secrets(*store, kProxySecretsId, proxy_token_bundle(*token)); !put) {
    return std::unexpected(store_failure(put.error()));
  }
  return token;
}

CommandResult proxy_token_reveal(AppState& state) {
  auto token = reveal_proxy_token(state);
  if (!token) return std::unexpected(std::move(token.error()));
  return answer_text(*token);
}

CommandResult proxy_token_regenerate(AppState& state) {
  // Made before any lock is taken; the secrets lock covers the write alone.
  auto token = try_new_proxy_token();
  if (!token) return std::unexpected(std::move(token.error()));
  {
    auto store = state.secrets.lock();
    if (auto put = put_server_secrets(*store, kProxySecretsId, proxy_token_bundle(*token)); !put) {
      return std::unexpected(store_failure(put.error()));
    }
  }
  // Only once it is stored, so the live token never differs from what a restart would load.
  set_proxy_token(*state.proxy, *token);
  return answer_text(*token);
}

}  // namespace korvane
