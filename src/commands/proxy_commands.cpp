#include "commands/proxy_commands.hpp"

#include <utility>

#include "commands/auto_restore.hpp"
#include "commands/command_log.hpp"
#include "commands/proxy_status.hpp"
#include "commands/proxy_token.hpp"
#include "commands/state_save.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/proxy_lifecycle.hpp"
#include "proxy/proxy_state.hpp"
#include "telemetry/analytics.hpp"
#include "telemetry/logging.hpp"

namespace korvane {
namespace {

bool is_host_mode(std::string_view mode) { return mode == "loopback" || mode == "any" || mode == "custom"; }
bool is_auth_mode(std::string_view auth) { return auth == "none" || auth == "bearer"; }

// Data lock, swap, save lock, write; the old settings go back when the write fails. Both locks
// are released before the caller touches the proxy.
std::expected<void, std::string> save_proxy_config(AppState& state, ProxyConfig config) {
  auto data = state.data.lock();
  ProxyConfig before = std::exchange(data->proxy, std::move(config));
  if (auto saved = save_locked_data(state, *data); !saved) {
    data->proxy = std::move(before);
    return std::unexpected(std::move(saved.error()));
  }
  return {};
}

// The settings and servers saved at this moment, so a restart always uses the latest; the data
// lock is released before the start is awaited, and the token is revealed (created on first
// use) only for a "bearer" start.
boost::asio::awaitable<std::expected<void, std::string>> start_with_saved_settings(AppState& state) {
  ProxyStartSettings settings;
  {
    auto data = state.data.lock();
    settings.config = data->proxy;
    settings.servers = data->servers;
  }
  ProxyTokenSource obtain_token = [&state] { return reveal_proxy_token(state); };
  std::shared_ptr<ProxyState> proxy = state.proxy;
  std::shared_ptr<McpManager> mcp = state.mcp;
  // The settings without the token, which stays in the secret store.
  OrderedJson fields{{"host_mode", settings.config.host_mode}, {"port", settings.config.port},
                     {"auth", settings.config.auth}};
  auto started = co_await start_proxy(proxy, mcp, std::move(settings), std::move(obtain_token));
  if (started) {
    log_event(LogLevel::Info, kCommandsLogTarget, "proxy started", fields);
  } else {
    fields["error"] = started.error();
    log_event(LogLevel::Warn, kCommandsLogTarget, "proxy start failed", fields);
  }
  co_return started;
}

boost::asio::awaitable<void> stop_running_proxy(AppState& state) {
  std::shared_ptr<ProxyState> proxy = state.proxy;
  const bool running = co_await is_proxy_running(*proxy);
  co_await stop_proxy(proxy);
  if (running) log_event(LogLevel::Info, kCommandsLogTarget, "proxy stopped");
}

boost::asio::awaitable<CommandResult> answer_snapshot(AppState& state) {
  const ProxyStatus status = co_await proxy_status_snapshot(state);
  co_return write_proxy_status(status);
}

}  // namespace

std::expected<void, std::string> validate_proxy_config(const ProxyConfig& config) {
  if (config.port == 0) return std::unexpected(std::string(kPortOutOfRange));
  if (!is_host_mode(config.host_mode)) return std::unexpected("unknown host mode " + config.host_mode);
  if (!is_auth_mode(config.auth)) return std::unexpected("unknown auth mode " + config.auth);
  return {};
}

boost::asio::awaitable<CommandResult> proxy_status(AppState& state) { co_return co_await answer_snapshot(state); }

boost::asio::awaitable<CommandResult> proxy_set_config(AppState& state, ProxyConfig config) {
  if (auto valid = validate_proxy_config(config); !valid) co_return std::unexpected(std::move(valid.error()));
  if (auto saved = save_proxy_config(state, std::move(config)); !saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  const bool running = co_await is_proxy_running(*state.proxy);
  if (running) {
    // Also with unchanged settings: every client's session ends and two statuses are sent.
    co_await stop_running_proxy(state);
    auto started = co_await start_with_saved_settings(state);
    if (!started) co_return std::unexpected(std::move(started.error()));
  }
  co_return co_await answer_snapshot(state);
}

boost::asio::awaitable<CommandResult> proxy_start(AppState& state) {
  auto started = co_await start_with_saved_settings(state);
  if (!started) co_return std::unexpected(std::move(started.error()));
  const Json no_properties = Json::object();
  capture_event("proxy_started", no_properties);
  remember_proxy_running(state);
  co_return co_await answer_snapshot(state);
}

boost::asio::awaitable<CommandResult> proxy_stop(AppState& state) {
  co_await stop_running_proxy(state);
  // Also when nothing ran: the user asked for a stopped proxy at the next launch.
  remember_proxy_stopped(state);
  co_return co_await answer_snapshot(state);
}

CommandResult proxy_flow_detail(AppState& state, std::uint64_t id) {
  const std::optional<ProxyFlowDetail> flow = find_flow(*state.proxy, id);
  if (!flow) return answer_null();
  return answer_json(write_proxy_flow_detail(*flow));
}

}  // namespace korvane
