#include "commands/server_commands.hpp"

#include <algorithm>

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

// Stores the bundle after the state file was saved; the caller holds the secrets lock. When
// that fails the state edit is undone and saved again while the secrets lock is still held
// (secrets, then data, then save), so no other secret write slips in between; a failure of that
// second save is only logged.
template <class Undo>
std::expected<void, std::string> store_secrets_or_undo(AppState& state, const SecretStore& store,
                                                       const std::string& id, const SecretBundle& bundle, Undo undo) {
  auto put = put_server_secrets(store, id, bundle);
  if (put) return {};
  {
    auto data = state.data.lock();
    undo(*data);
    if (auto saved = save_locked_data(state, *data); !saved) {
      log_event(LogLevel::Error, kCommandsLogTarget, "rollback save failed",
                OrderedJson{{"server_id", id}, {"error", saved.error()}});
    }
  }
  return std::unexpected("failed to store secrets: " + put.error().display());
}

// OAuth credentials belong to the authorization server they came from: an HTTP server that
// now points somewhere else must not send the old tokens there.
bool points_elsewhere(const TransportConfig& before, const TransportConfig& after) {
  const auto* next = std::get_if<HttpTransport>(&after);
  if (!next) return false;
  const auto* previous = std::get_if<HttpTransport>(&before);
  return !previous || previous->url != next->url;
}

// Asked under the secrets lock (secrets, then data): a server deleted since the edit was saved
// must not get its secrets back.
bool still_configured(AppState& state, const std::string& id) {
  auto data = state.data.lock();
  return find_server(data->servers, id) != data->servers.end();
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

  {
    auto data = state.data.lock();
    data->servers.push_back(clone_server_config(config));
    if (auto saved = save_locked_data(state, *data); !saved) {
      data->servers.pop_back();
      co_return std::unexpected(saved.error());
    }
  }
  // Between the two writes another command may have changed the list, so the undo goes by id.
  std::expected<void, std::string> stored;
  {
    auto store = state.secrets.lock();
    stored = store_secrets_or_undo(state, *store, config.id, bundle, [&](AppData& data) {
      std::erase_if(data.servers, [&](const ServerConfig& s) { return s.id == config.id; });
    });
  }
  if (!stored) co_return std::unexpected(std::move(stored.error()));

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

  ServerConfig previous;
  bool moved_elsewhere = false;
  {
    auto data = state.data.lock();
    auto found = find_server(data->servers, config.id);
    if (found == data->servers.end()) co_return std::unexpected(std::string(kUnknownServer));
    previous = clone_server_config(*found);
    moved_elsewhere = points_elsewhere(previous.transport, config.transport);
    *found = clone_server_config(config);
    if (auto saved = save_locked_data(state, *data); !saved) {
      *found = std::move(previous);
      co_return std::unexpected(saved.error());
    }
  }
  std::expected<void, std::string> stored;
  {
    auto store = state.secrets.lock();
    if (!still_configured(state, config.id)) co_return std::unexpected(std::string(kUnknownServer));
    // The stored credentials are read under the same lock as the write, so tokens refreshed by a
    // connect since the edit began are carried over, not replaced by older ones. A store that
    // cannot be read has nothing to carry over.
    std::optional<SecretBundle> stored_bundle;
    if (auto read = get_server_secrets(*store, config.id)) stored_bundle = std::move(*read);
    SecretBundle bundle = merge_secret_bundle(std::move(secrets), stored_bundle, std::move(*taken));
    if (!signed_in_anew && moved_elsewhere) bundle.oauth.reset();
    stored = store_secrets_or_undo(state, *store, config.id, bundle, [&](AppData& data) {
      if (auto again = find_server(data.servers, config.id); again != data.servers.end()) {
        *again = clone_server_config(previous);
      }
    });
  }
  if (!stored) co_return std::unexpected(std::move(stored.error()));

  co_await release_flow_credentials(live, flow_id);
  co_await live.close_connection(config.id);
  co_await report_server_disconnected(live, app, config.id);
  co_return answer_null();
}

boost::asio::awaitable<CommandResult> server_delete(AppState& state, AppHandle& app, ServerLiveSide& live,
                                                    std::string id) {
  co_await live.close_connection(id);

  std::optional<std::string> save_failure;
  {
    auto data = state.data.lock();
    auto& servers = data->servers;
    auto found = find_server(servers, id);
    if (found == servers.end()) co_return std::unexpected(std::string(kUnknownServer));
    const auto index = found - servers.begin();
    ServerConfig removed = std::move(*found);
    servers.erase(found);
    auto& auto_connect = data->auto_restore.auto_connect_servers;
    const bool auto_connect_changed = std::erase(auto_connect, id) > 0;
    if (auto saved = save_locked_data(state, *data); !saved) {
      servers.insert(servers.begin() + index, std::move(removed));
      if (auto_connect_changed) push_unique_id(auto_connect, id);
      save_failure = saved.error();
    }
  }
  if (save_failure) {
    // The server stays, but its connection has already ended: the window and the proxy must
    // not go on showing it as connected.
    co_await report_server_disconnected(live, app, id);
    co_return std::unexpected(std::move(*save_failure));
  }

  {
    auto store = state.secrets.lock();
    if (auto deleted = delete_server_secrets(*store, id); !deleted) {
      log_event(LogLevel::Warn, kCommandsLogTarget, "failed to remove secrets",
                OrderedJson{{"server_id", id}, {"error", deleted.error().display()}});
    }
  }
  co_await report_server_disconnected(live, app, id);
  co_return answer_null();
}

}  // namespace korvane
