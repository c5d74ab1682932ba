#pragma once
// The registry of the proxy's own clients: registration, the lookup of the newest client that can
// answer a server-to-client request, removal, and the upstream servers' notifications passed on
// to every client. Each operation takes the clients' lock once and never waits under it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "proxy/downstream.hpp"
#include "proxy/downstream_client.hpp"

namespace korvane {

class ProxyState;

// Registers the session under a new id. Called for every initialize request, so a client that
// initializes twice is registered twice. The entry leaves the registry when the session ends,
// however it ends.
void register_downstream_client(ProxyState& state, PeerHandle peer, std::string name, Json capabilities);

// The newest client that declared the capability and whose session holds an open stream (a
// request sent to it now reaches it); the client stays registered.
std::optional<DownstreamClientRef> find_downstream_client(ProxyState& state, CapabilityKind kind);

// Drops the entries with that id; nothing more is passed on to them.
void remove_downstream_client(ProxyState& state, std::uint64_t id);

// Hands the notification to the session of every client still open, oldest first, written out
// once: every session is handed the same bytes and counts them against its bounds as it takes
// them, so a session that would pass its bounds ends here, as its client has left. Never waits:
// a slow client delays only its own notifications.
void broadcast_to_downstream(ProxyState& state, DownstreamNotification notification);

// The method and parameters a notification is sent to the client as.
std::pair<std::string, Json> downstream_notification_message(const DownstreamNotification& notification);

}  // namespace korvane
