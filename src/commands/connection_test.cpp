/*
 * Tries out unsaved settings by connecting under a fresh throw-away id, reading the transport
 * label and closing again. server_test builds the bundle from the editor's values, test_connect
 * picks the route by transport, and the OAuth route takes its credentials from the named sign-in
 * or, if none is named, from the saved server. Failures travel up as finished texts, and
 * server_test holds them until the connection is closed. A test can still change the secret store,
 * because refreshed credentials of a saved server are written back.
 */
#include "commands/connection_test.hpp"

#include "commands/connect_hint.hpp"
#include "commands/connect_secrets.hpp"
#include "commands/connection_commands.hpp"
#include "commands/flow_credentials.hpp"
#include "commands/secret_merge.hpp"
#include "telemetry/install_id.hpp"

namespace korvane {
namespace {

using TestOutcome = std::expected<void, std::string>;

TestOutcome hinted_test_failure(const McpError& error) { return std::unexpected(hint_connect_error(error.to_string())); }
// For failures found before a connect, whose texts already tell the user what to do; hints are for
// errors of the connection side.
TestOutcome plain_test_failure(std::string_view text) { return std::unexpected(std::string(text)); }
TestOutcome from(const ConnectOutcome& connected) { return connected ? TestOutcome{} : hinted_test_failure(connected.error()); }

// A saved server's stored credentials, refreshed and written back as its connect would.
boost::asio::awaitable<TestOutcome> test_with_stored_oauth(AppState& state, const ConnectOps& ops,
                                                           const std::string& test_id, const std::string& url,
                                                           const std::string& server_id) {
  const SecretBundle stored = read_server_secrets(state, server_id);
  if (!stored.oauth) co_return plain_test_failure(kNotAuthorizedYet);
  auto creds = co_await ops.refresh_oauth_credentials(url, *stored.oauth);
  if (!creds) co_return hinted_test_failure(creds.error());
  // A server deleted or re-authorized during the refresh keeps what it has; the test goes on.
  if (auto written = write_back_refreshed_oauth(state, server_id, *stored.oauth, *creds); !written) {
    // Only a failed read or write of the store stops the test. ServerGone and Superseded do not,
    // since the refreshed credentials are passed on to the connect directly.
    co_return plain_test_failure(written.error());
  }
  co_return from(co_await ops.connect_http_oauth(test_id, url, std::move(*creds)));
}

boost::asio::awaitable<TestOutcome> test_oauth(AppState& state, ServerLiveSide& live, const ConnectOps& ops,
                                               const std::string& test_id, const std::string& url,
                                               const std::optional<std::string>& flow_id,
                                               const std::optional<std::string>& server_id) {
  // A named sign-in decides alone: if it is unfinished or has failed, the test fails and the
  // stored credentials are not tried instead.
  if (flow_id) {
    // The finished sign-in stays registered for the save that follows.
    auto outcome = co_await live.inspect_sign_in(*flow_id);
    if (std::holds_alternative<SignInNotFinished>(outcome)) co_return plain_test_failure(kSignInNotCompleted);
    if (auto* failed = std::get_if<SignInFailed>(&outcome)) co_return plain_test_failure(failed->message);
    // The other two outcomes have returned above, so credentials are what is left; std::get would
    // throw on a further kind.
    co_return from(co_await ops.connect_http_oauth(test_id, url, std::get<OAuthCreds>(std::move(outcome))));
  }
  if (server_id) co_return co_await test_with_stored_oauth(state, ops, test_id, url, *server_id);
  co_return plain_test_failure(kNotAuthorizedYet);
}

boost::asio::awaitable<TestOutcome> test_connect(AppState& state, ServerLiveSide& live, const ConnectOps& ops,
                                                 const std::string& test_id, const TransportConfig& transport,
                                                 SecretBundle bundle, const std::optional<std::string>& flow_id,
                                                 const std::optional<std::string>& server_id) {
  if (const auto* stdio = std::get_if<StdioTransport>(&transport)) {
    co_return from(co_await ops.connect_stdio(test_id, stdio->command, stdio->args, std::move(bundle.env)));
  }
  const auto& http = std::get<HttpTransport>(transport);
  if (http.auth == AuthKind::OAuth) co_return co_await test_oauth(state, live, ops, test_id, http.url, flow_id, server_id);
  // The bundle is built from what the editor sent, so a token already stored for the saved server
  // does not count here.
  if (http.auth == AuthKind::Bearer && !bundle.bearer_token) co_return plain_test_failure(kBearerNotProvided);
  co_return from(co_await ops.connect_http(test_id, http.url, std::move(bundle.bearer_token), std::move(bundle.headers)));
}

}  // namespace

std::string new_test_connection_id() { return std::string(kTestConnectionPrefix) + new_uuid_v4(); }

boost::asio::awaitable<CommandResult> server_test(AppState& state, ServerLiveSide& live, const ConnectOps& ops,
                                                  TransportConfig transport, SecretsInput secrets,
                                                  std::optional<std::string> server_id) {
  const std::string test_id = new_test_connection_id();
  // Copied out before the secrets are moved into the merge, because the OAuth route needs it
  // later.
  const auto flow_id = secrets.oauth_flow_id;
  SecretBundle bundle = merge_secret_bundle(std::move(secrets), std::nullopt, std::nullopt);

  auto outcome = co_await test_connect(state, live, ops, test_id, transport, std::move(bundle), flow_id, server_id);
  // The configured kind is the fallback, used when the live connection gives no label.
  std::string label = std::holds_alternative<StdioTransport>(transport) ? "stdio" : "http";
  if (outcome) {
    // Has to come before the close, which ends the connection the label is read from.
    if (auto live_label = co_await ops.connection_transport_label(test_id)) label = std::move(*live_label);
  }
  // Also after a failure: whatever a connect registered under the test id goes.
  (void)co_await ops.close_connection(test_id);
  // The answer waits until after the close, and a failed close does not change it.
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return answer_text(label);
}

}  // namespace korvane
