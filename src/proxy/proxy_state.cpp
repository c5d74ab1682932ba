/*
 * Reads and replaces the parts of the shared proxy state, each under its own lock, so no call here
 * changes two parts as one atomic step. Readers get copies that stay valid after the lock is
 * released. Replacing the routes also tells downstream clients when names they have listed may now
 * mean something else.
 */
#include "proxy/proxy_state.hpp"

#include "proxy/downstream_registry.hpp"
#include "records/proxy_config.hpp"

namespace korvane {

// Empties the client list and the progress routes only after the recorder was told to stop.
void release_proxy_at_exit(ProxyState& state) {
  state.flow_recorder.stop();
  // Freed after the locks, as everywhere.
  std::vector<DownstreamClient> clients;
  std::unordered_map<std::string, ProgressRoute> progress;
  state.clients->with([&](std::vector<DownstreamClient>& listed) { clients.swap(listed); });
  state.progress_routes.with([&](std::unordered_map<std::string, ProgressRoute>& routes) { progress.swap(routes); });
}

void set_proxy_event_sender(ProxyState& state, ChannelSender<ProxyEvent> sender) {
  // The old sender is released after the lock, so closing its channel never runs under it.
  state.event_sender.with([&](ChannelSender<ProxyEvent>& slot) { std::swap(slot, sender); });
}

void send_proxy_event(ProxyState& state, ProxyEvent event) {
  // The send happens under the lock, so a sender being replaced at the same moment is swapped
  // either before or after the event, never during it.
  state.event_sender.with([&](const ChannelSender<ProxyEvent>& sender) { sender.send(std::move(event)); });
}

void set_proxy_routes(ProxyState& state, std::vector<ProxyRoute> routes) {
  // Starts as a copy of the new table and holds the old one after the swap: with old [A] and new
  // [B], the table becomes [B] and before becomes [A]. The parameter keeps [B] for the comparison
  // outside the lock.
  std::vector<ProxyRoute> before = routes;
  state.routes.with([&](std::vector<ProxyRoute>& table) { std::swap(table, before); });
  // A client that listed the names before would call them on whichever server holds them now:
  // it is told to list again.
  const RenamedLists renamed = lists_renamed_between(before, routes);
  // The new table is already in place, so a client that lists again at once gets the new names.
  if (renamed.prefixed) {
    broadcast_to_downstream(state, DownstreamListChanged{ListChangedKind::Tools});
    broadcast_to_downstream(state, DownstreamListChanged{ListChangedKind::Prompts});
  }
  if (renamed.resources) broadcast_to_downstream(state, DownstreamListChanged{ListChangedKind::Resources});
}

std::vector<ProxyRoute> snapshot_proxy_routes(const ProxyState& state) {
  return state.routes.with([](const std::vector<ProxyRoute>& table) { return table; });
}

void set_proxy_token(ProxyState& state, std::optional<std::string> token) {
  // The old token ends up in the parameter and is destroyed after the lock; passing nullopt clears
  // the live one.
  state.token.with([&](std::optional<std::string>& live) { std::swap(live, token); });
}

void set_proxy_address(ProxyState& state, ProxyAddress address) {
  // Nothing here empties the address again, so it outlasts a stop and can still be reported.
  state.address.with([&](std::optional<ProxyAddress>& stored) { stored = std::move(address); });
}

std::optional<ProxyAddress> get_proxy_address(const ProxyState& state) {
  return state.address.with([](const std::optional<ProxyAddress>& stored) { return stored; });
}

ProxyAddress get_proxy_address_or_default(const ProxyState& state) {
  if (auto stored = get_proxy_address(state)) return std::move(*stored);
  const ProxyConfig defaults = default_proxy_config();
  return ProxyAddress{proxy_bind_host(defaults), defaults.port};
}

boost::asio::awaitable<bool> is_proxy_running(ProxyState& state) {
  // Waits while a start or stop holds the slot, so a half-finished one is never reported. The
  // state must outlive that wait, and a lock that is not obtained counts as not running.
  auto slot = co_await state.running_slot.lock();
  co_return slot && (*slot).has_value();
}

std::vector<std::string> list_downstream_clients(const ProxyState& state) {
  return state.clients->with([](const std::vector<DownstreamClient>& clients) {
    std::vector<std::string> names;
    names.reserve(clients.size());
    for (const auto& client : clients) names.push_back(client.name);
    return names;
  });
}

}  // namespace korvane
