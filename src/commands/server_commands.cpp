#include "commands/server_commands.hpp"

#include <algorithm>
#include <utility>

#include "commands/command_log.hpp"
#include "commands/flow_credentials.hpp"
#include "commands/id_list.hpp"
#include "commands/secret_merge.hpp"
#include "commands/state_save.hpp"
#include "telemetry/install_id.hpp"
#include "telemetry/logging.hpp"

namespace korvane {
namespace {

std::vector<ServerConfig>::iterator find_server(std::vector<ServerConfig>& servers, const std::string& id) {
  return std::ranges::find(servers, id, &ServerConfig::id);
}

constexpr std::string_view kStoreFailure = "failed to store secrets: ";
constexpr std::string_view kRemoveFailure = "failed to remove secrets: ";

// A server's record and its secrets change as one: both new files are written in full before
// either replaces its own, the state file first, so a full disk refuses the change and leaves
// both files as they were. The caller holds the secrets lock and then the data lock and has made
// its edit; every failure undoes it in memory. Only a failure between the two replacements needs
// the state file written again; when that fails too, it is logged and the answer names both.
// `bundle` is put under the id; none removes the id's entry.
template <class Undo>
std::expected<void, std::string> save_with_secrets(AppState& state, AppData& data, const SecretStore& store,
                                                   const std::string& id, const std::optional<SecretBundle>& bundle,
                                                   std::string_view secrets_failure, Undo undo) {
  auto refuse = [&](std::string text) -> std::expected<void, std::string> {
    undo(data);
    return std::unexpected(std::move(text));
  };
  auto staged_state = stage_locked_data(state, data);
  if (!staged_state) return refuse(std::move(staged_state.error()));
  auto staged_secrets = stage_server_secrets(store, id, bundle);
  if (!staged_secrets) {
    if (!bundle) {
      log_event(LogLevel::Warn, kCommandsLogTarget, "failed to remove secrets",
                OrderedJson{{"server_id", id}, {"error", staged_secrets.error().display()}});
    }
    return refuse(std::string(secrets_failure) + staged_secrets.error().display());
  }
  if (auto committed = commit_staged_data(*staged_state); !committed) return refuse(std::move(committed.error()));
  if (!*staged_secrets) return {};
  auto committed = commit_secret_store(**staged_secrets);
  if (committed) return {};

  std::string text = std::string(secrets_failure) + committed.error().display();
  undo(data);
  if (auto saved = save_under(state, *staged_state, data); !saved) {
    log_event(LogLevel::Error, kCommandsLogTarget, "rollback save failed",
              OrderedJson{{"server_id", id}, {"error", saved.error()}});
    text += " (rollback save failed: " + saved.error() + ")";
  }
  return std::unexpected(std::move(text));
}

// OAuth credentials belong to the authorization server they came from: an HTTP server that
// now points somewhere else must not send the old tokens there.
bool points_elsewhere(const TransportConfig& before, const TransportConfig& after) {
  const auto* next = std::get_if<HttpTransport>(&after);
  if (!next) return false;
  const auto* previous = std::get_if<HttpTransport>(&before);
  return !previous || previous->url != next->url;
}

}  // namespace

CommandResult servers_list(AppState& state) {
  std::vector<ServerConfig> servers;
  {
    auto data = state.data.lock();
    servers = data->servers;
  }
  OrderedJson answer = OrderedJson::array();
  for (const auto& server : servers) answer.push_back(write_server_config(server));
  return answer_json(answer);
}

CommandResult server_secrets(AppState& state, const std::string& id) {
  // The proxy's access token leaves the store only through reveal and regenerate.
  if (id == kProxySecretsId) return answer_json(write_secrets_input_value(secrets_input_from_bundle(std::nullopt)));
  std::expected<std::optional<SecretBundle>, SecretStoreError> stored;
  {
    auto store = state.secrets.lock();
    stored = get_server_secrets(*store, id);
  }
  if (!stored) return std::unexpected(stored.error().display());
  return answer_json(write_secrets_input_value(secrets_input_from_bundle(*stored)));
}

boost::asio::awaitable<CommandResult> server_add(AppState& state, ServerLiveSide& live, std::string name,
                                                 TransportConfig transport, SecretsInput secrets) {
  const auto flow_id = secrets.oauth_flow_id;
  auto taken = co_await peek_flow_credentials(live, flow_id);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  const SecretBundle bundle = merge_secret_bundle(std::move(secrets), std::nullopt, std::move(*taken));
  const ServerConfig config{new_uuid_v4(), std::move(name), std::move(transport)};

  std::expected<void, std::string> saved;
  {
    auto store = state.secrets.lock();
    auto data = state.data.lock();
    data->servers.push_back(clone_server_config(config));
    saved = save_with_secrets(state, *data, *store, config.id, bundle, kStoreFailure,
                              [](AppData& d) { d.servers.pop_back(); });
  }
  if (!saved) co_return std::unexpected(std::move(saved.error()));

  co_await release_flow_credentials(live, flow_id);
  co_await live.sync_proxy_endpoints();
  co_return answer_json(write_server_config(config));
}

boost::asio::awaitable<CommandResult> server_update(AppState& state, AppHandle& app, ServerLiveSide& live,
                                                    ServerConfig config, SecretsInput secrets) {
  const auto flow_id = secrets.oauth_flow_id;
  auto taken = co_await peek_flow_credentials(live, flow_id);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  const bool signed_in_anew = taken->has_value();

  std::expected<void, std::string> saved;
  {
    auto store = state.secrets.lock();
    auto data = state.data.lock();
    auto found = find_server(data->servers, config.id);
    if (found == data->servers.end()) co_return std::unexpected(std::string(kUnknownServer));
    // The stored credentials are read under the lock of the write, so tokens refreshed by a
    // connect since the edit began are carried over. A store that cannot be read has nothing to
    // carry over.
    std::optional<SecretBundle> stored_bundle;
    if (auto read = get_server_secrets(*store, config.id)) stored_bundle = std::move(*read);
    SecretBundle bundle = merge_secret_bundle(std::move(secrets), stored_bundle, std::move(*taken));
    if (!signed_in_anew && points_elsewhere(found->transport, config.transport)) bundle.oauth.reset();
    const auto index = static_cast<std::size_t>(found - data->servers.begin());
    ServerConfig previous = std::exchange(*found, clone_server_config(config));
    saved = save_with_secrets(state, *data, *store, config.id, bundle, kStoreFailure,
                              [&](AppData& d) { d.servers[index] = std::move(previous); });
  }
  if (!saved) co_return std::unexpected(std::move(saved.error()));

  co_await release_flow_credentials(live, flow_id);
  co_await live.close_connection(config.id);
  co_await report_server_disconnected(live, app, config.id);
  co_return answer_null();
}

boost::asio::awaitable<CommandResult> server_delete(AppState& state, AppHandle& app, ServerLiveSide& live,
                                                    std::string id) {
  co_await live.close_connection(id);

  std::expected<void, std::string> saved;
  {
    auto store = state.secrets.lock();
    auto data = state.data.lock();
    auto& servers = data->servers;
    auto found = find_server(servers, id);
    if (found == servers.end()) co_return std::unexpected(std::string(kUnknownServer));
    const auto index = found - servers.begin();
    ServerConfig removed = std::move(*found);
    servers.erase(found);
    auto& auto_connect = data->auto_restore.auto_connect_servers;
    const bool auto_connect_changed = std::erase(auto_connect, id) > 0;
    saved = save_with_secrets(state, *data, *store, id, std::nullopt, kRemoveFailure, [&](AppData& d) {
      d.servers.insert(d.servers.begin() + index, std::move(removed));
      if (auto_connect_changed) push_unique_id(d.auto_restore.auto_connect_servers, id);
    });
  }
  if (!saved) {
    // The server stays, but its connection has already ended: the window and the proxy must
    // not go on showing it as connected.
    co_await report_server_disconnected(live, app, id);
    co_return std::unexpected(std::move(saved.error()));
  }
  co_await report_server_disconnected(live, app, id);
  co_return answer_null();
}

}  // namespace korvane
