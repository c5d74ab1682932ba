#include "commands/proxy_commands.hpp"

#include <utility>

#include "commands/proxy_status.hpp"
#include "commands/state_save.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/proxy_state.hpp"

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
  if (running) co_return std::unexpected(std::string("not implemented yet: proxy restart"));
  co_return co_await answer_snapshot(state);
}

CommandResult proxy_flow_detail(AppState& state, std::uint64_t id) {
  const std::optional<ProxyFlowDetail> flow = find_flow(*state.proxy, id);
  if (!flow) return answer_null();
  return answer_json(write_proxy_flow_detail(*flow));
}

}  // namespace korvane
