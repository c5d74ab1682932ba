/*
 * Opens and closes a server's connection and reports the result to the window, the log and the
 * auto-restore record. A connect copies the configuration, reads the secrets and picks the route
 * by transport: stdio, plain HTTP, or HTTP with OAuth credentials that are refreshed and stored
 * first. The steps hand failures up as finished texts, and server_connect turns them into the
 * "error" status and the answer. The state, app and ops references must outlive the suspended
 * coroutines.
 */
#include "commands/connection_commands.hpp"

#include <algorithm>

#include "commands/auto_restore.hpp"
#include "commands/command_log.hpp"
#include "commands/connect_hint.hpp"
#include "commands/connect_secrets.hpp"
#include "commands/server_status_event.hpp"
#include "records/json_text.hpp"
#include "telemetry/logging.hpp"

namespace korvane {
namespace {

// Gives a copy, so the lock is released before the caller suspends, and an edit or deletion during
// the connect cannot leave it with a dangling reference.
std::optional<ServerConfig> find_server_copy(AppState& state, const std::string& id) {
  auto data = state.data.lock();
  auto found = std::ranges::find(data->servers, id, &ServerConfig::id);
  if (found == data->servers.end()) return std::nullopt;
  return clone_server_config(*found);
}

bool is_configured(AppState& state, const std::string& id) {
  auto data = state.data.lock();
  return std::ranges::find(data->servers, id, &ServerConfig::id) != data->servers.end();
}

// A failure before the connect is answered as it is; a failure of the connection side gets
// its hint.
struct ConnectFailure {
  std::string text;
};
using ConnectStep = std::expected<void, ConnectFailure>;

ConnectStep hinted(const McpError& error) { return std::unexpected(ConnectFailure{hint_connect_error(error.to_string())}); }
ConnectStep plain(std::string_view text) { return std::unexpected(ConnectFailure{std::string(text)}); }

boost::asio::awaitable<ConnectStep> connect_oauth(AppState& state, const ConnectOps& ops, const std::string& id,
                                                  const HttpTransport& http, const SecretBundle& bundle) {
  // Also reached when the secrets could not be read, since that gives an empty bundle.
  if (!bundle.oauth) co_return plain(kNotAuthorizedYet);
  auto creds = co_await ops.refresh_oauth_credentials(http.url, *bundle.oauth);
  if (!creds) co_return hinted(creds.error());
  // The refresh may have rotated the tokens: they are stored before they are used. The store
  // is read again for it, and a server deleted or re-authorized meanwhile keeps what it has.
  if (!is_configured(state, id)) co_return plain(kUnknownServer);
  // The old credentials go along so that a newer sign-in is not overwritten. In that case
  // (Superseded) this connect still goes on with the credentials it refreshed, while the store
  // keeps the others.
  auto written = write_back_refreshed_oauth(state, id, *bundle.oauth, *creds);
  if (!written) co_return plain(written.error());
  if (*written == OAuthWriteBack::ServerGone) co_return plain(kUnknownServer);
  auto connected = co_await ops.connect_http_oauth(id, http.url, std::move(*creds));
  if (!connected) co_return hinted(connected.error());
  co_return ConnectStep{};
}

boost::asio::awaitable<ConnectStep> connect_by_transport(AppState& state, const ConnectOps& ops,
                                                         const ServerConfig& config, SecretBundle bundle) {
  if (const auto* stdio = std::get_if<StdioTransport>(&config.transport)) {
    auto connected = co_await ops.connect_stdio(config.id, stdio->command, stdio->args, std::move(bundle.env));
    co_return connected ? ConnectStep{} : hinted(connected.error());
  }
  const auto& http = std::get<HttpTransport>(config.transport);
  if (http.auth == AuthKind::OAuth) co_return co_await connect_oauth(state, ops, config.id, http, bundle);
  // Checked before the connect, so a missing token is answered with its own text and no connection
  // is tried.
  if (http.auth == AuthKind::Bearer && !bundle.bearer_token) co_return plain(kBearerNotStored);
  // "none" sends a stored token all the same; it only does not require one.
  auto connected =
      co_await ops.connect_http(config.id, http.url, std::move(bundle.bearer_token), std::move(bundle.headers));
  co_return connected ? ConnectStep{} : hinted(connected.error());
}

}  // namespace

boost::asio::awaitable<CommandResult> server_connect(AppState& state, AppHandle& app, const ConnectOps& ops,
                                                     std::string id) {
  auto config = find_server_copy(state, id);
  // Answered before the first event, so the window does not hear "connecting" for an unknown id.
  if (!config) co_return std::unexpected(std::string(kUnknownServer));
  emit_server_status(app, id, "connecting");

  auto connected = co_await connect_by_transport(state, ops, *config, read_server_secrets(state, id));
  if (!connected) {
    // The text names the server's answer or the cause, never the secrets that were sent.
    log_event(LogLevel::Warn, kCommandsLogTarget, "server connect failed",
              OrderedJson{{"server_id", id}, {"error", connected.error().text}});
    emit_server_status(app, id, "error");
    co_return std::unexpected(std::move(connected.error().text));
  }

  // Asked only after the handshake, which registers the connection under this id.
  auto label = co_await ops.connection_transport_label(id);
  emit_server_status(app, id, "connected", label);
  // The configured kind, not the live label.
  const bool stdio = std::holds_alternative<StdioTransport>(config->transport);
  log_event(LogLevel::Info, kCommandsLogTarget, "server connected",
            OrderedJson{{"server_id", id}, {"transport", stdio ? "stdio" : "http"}, {"label", text_or_null(label)}});
  ops.capture_event("server_connected", Json{{"transport", stdio ? "stdio" : "http"}});
  // Comes last, so a failed connect leaves the list of servers to restore as it was. A failed save
  // in here is only logged, and the answer stays a success.
  remember_connected_server(state, id);
  co_return answer_null();
}

boost::asio::awaitable<CommandResult> server_disconnect(AppState& state, AppHandle& app, const ConnectOps& ops,
                                                        std::string id) {
  // When closing fails, no status is sent and the id is not forgotten, so a remembered server
  // stays on the list for the next start.
  if (auto closed = co_await ops.close_connection(id); !closed) {
    log_event(LogLevel::Warn, kCommandsLogTarget, "server disconnect failed",
              OrderedJson{{"server_id", id}, {"error", closed.error().to_string()}});
    co_return std::unexpected(closed.error().to_string());
  }
  log_event(LogLevel::Info, kCommandsLogTarget, "server disconnected", OrderedJson{{"server_id", id}});
  emit_server_status(app, id, "disconnected");
  forget_connected_server(state, id);
  co_return answer_null();
}

}  // namespace korvane
