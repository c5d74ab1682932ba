#include "proxy/downstream_registry.hpp"

#include <vector>

#include "jsonrpc/json_rpc.hpp"
#include "mcp_server/sse_event.hpp"
#include "proxy/proxy_state.hpp"
#include "proxy/status_notice.hpp"

namespace korvane {

bool declares_capability(const Json& capabilities, CapabilityKind kind) {
  if (!capabilities.is_object()) return false;
  const char* key = kind == CapabilityKind::Sampling ? "sampling"
                    : kind == CapabilityKind::Elicitation ? "elicitation"
                                                          : "roots";
  auto it = capabilities.find(key);
  return it != capabilities.end() && !it->is_null();
}

namespace {

// Moves the entries whose sessions have ended into `ended`, keeping the others in order. The
// caller lets `ended` go after the lock, so releasing their sessions never runs under it.
void prune_ended(std::vector<DownstreamClient>& clients, std::vector<DownstreamClient>& ended) {
  std::vector<DownstreamClient> kept;
  for (auto& client : clients) (client.peer.is_closed() ? ended : kept).push_back(std::move(client));
  clients = std::move(kept);
}

// Drops the entries with that id, after the lock.
void remove_from(DownstreamClients& registry, std::uint64_t id) {
  std::vector<DownstreamClient> removed;
  registry.with([&](std::vector<DownstreamClient>& clients) {
    std::vector<DownstreamClient> kept;
    for (auto& client : clients) (client.id == id ? removed : kept).push_back(std::move(client));
    clients = std::move(kept);
  });
}

}  // namespace

void register_downstream_client(ProxyState& state, PeerHandle peer, std::string name, Json capabilities) {
  const std::uint64_t id = state.next_client_id.fetch_add(1) + 1;
  PeerHandle session = peer;
  DownstreamClient client{std::move(capabilities), std::move(name), std::move(peer), id};
  std::vector<DownstreamClient> ended;
  state.clients->with([&](std::vector<DownstreamClient>& clients) {
    prune_ended(clients, ended);
    clients.push_back(std::move(client));
  });
  announce_proxy_change(state.executor(), state.weak_from_this());
  // The entry goes as soon as its session ends, whichever way it ends (a DELETE, its idle end,
  // a queue that overflowed, the proxy's stop), so no client that has left is listed, and the
  // window hears of it at once.
  session.on_close([registry = std::weak_ptr<DownstreamClients>(state.clients), executor = state.executor(),
                    proxy = state.weak_from_this(), id] {
    if (auto clients = registry.lock()) remove_from(*clients, id);
    announce_proxy_change(executor, proxy);
  });
}

std::optional<DownstreamClientRef> find_downstream_client(ProxyState& state, CapabilityKind kind) {
  std::vector<DownstreamClient> ended;
  return state.clients->with([&](std::vector<DownstreamClient>& clients) -> std::optional<DownstreamClientRef> {
    prune_ended(clients, ended);
    // A client that holds no open stream could only have the request queued, and the server
    // would wait for an answer that may never come: it is passed over.
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
      if (declares_capability(it->capabilities, kind) && it->peer.is_reachable()) {
        return DownstreamClientRef{it->name, it->peer, it->id, it->capabilities, it->unanswered};
      }
    }
    return std::nullopt;
  });
}

void remove_downstream_client(ProxyState& state, std::uint64_t id) { remove_from(*state.clients, id); }

void broadcast_to_downstream(ProxyState& state, DownstreamNotification notification) {
  std::vector<DownstreamClient> ended;
  std::vector<PeerHandle> sessions;
  state.clients->with([&](std::vector<DownstreamClient>& clients) {
    prune_ended(clients, ended);
    sessions.reserve(clients.size());
    for (const auto& client : clients) sessions.push_back(client.peer);
  });
  if (sessions.empty()) return;
  auto [method, params] = downstream_notification_message(notification);
  const auto text = std::make_shared<const std::string>(sse_data_text(make_notification(method, std::move(params))));
  // After the lock: a session that this notification ends takes its entry out as it ends. A
  // client that cannot take it is not waited for.
  for (const auto& session : sessions) (void)session.post_notification_text(text);
}

std::pair<std::string, Json> downstream_notification_message(const DownstreamNotification& notification) {
  struct Visitor {
    std::pair<std::string, Json> operator()(const DownstreamListChanged& changed) const {
      switch (changed.kind) {
        case ListChangedKind::Resources: return {"notifications/resources/list_changed", Json()};
        case ListChangedKind::Prompts: return {"notifications/prompts/list_changed", Json()};
        case ListChangedKind::Tools: break;
      }
      return {"notifications/tools/list_changed", Json()};
    }
    std::pair<std::string, Json> operator()(const DownstreamProgress& progress) const {
      return {"notifications/progress", progress.params};
    }
    std::pair<std::string, Json> operator()(const DownstreamLoggingMessage& message) const {
      return {"notifications/message", message.params};
    }
    std::pair<std::string, Json> operator()(const DownstreamResourceUpdated& updated) const {
      return {"notifications/resources/updated", Json{{"uri", updated.uri}}};
    }
  };
  return std::visit(Visitor{}, notification);
}

}  // namespace korvane
