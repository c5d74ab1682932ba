/*
 * Builds one filled-in application record and one filled-in secret bundle, with a variant number
 * that makes saves differ from each other.
 */
#pragma once
// Small records the tests save and read back.
#include "records/app_data.hpp"
#include "secrets/secret_bundle.hpp"

namespace korvane::testing {

inline AppData sample_app_data(int variant = 0) {
  AppData data;
  data.servers.push_back(ServerConfig{"server-" + std::to_string(variant), "Everything",
                                      StdioTransport{"npx", {"-y", "server-everything"}, {"API_KEY"}}});
  data.saved_inputs.push_back(
      SavedInput{"input-1", "server-0", "tools", "echo", "greeting", "{\"message\":\"hi\"}", 1700000000000});
  // Odd variants turn this on: 0 gives false, 1 gives true.
  data.auto_restore.auto_start_proxy = variant % 2 == 1;
  return data;
}

// Only the token follows the variant. The bundle test spells out variant 0 as text, so a changed
// field here must be changed there too.
inline SecretBundle sample_bundle(int variant = 0) {
  SecretBundle bundle;
  bundle.bearer_token = "token-" + std::to_string(variant);
  bundle.headers = {{"X-Api-Key", "k"}};
  bundle.env = {{"API_KEY", "v"}};
  bundle.oauth = OAuthCreds{"client", Json{{"access_token", "a"}, {"expires_in", 3600}}};
  return bundle;
}

}  // namespace korvane::testing
