#pragma once
// The registry of the proxy's own clients: registration, the lookup of the newest client that can
// answer a server-to-client request, removal, and the copies of the upstream servers'
// notifications that every client's forwarding task sends on. Each operation takes the clients'
// lock once and never waits under it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "mcp/downstream.hpp"
#include "proxy/downstream_client.hpp"

namespace korvane {

class ProxyState;

// Registers the session under a new id and starts its forwarding task. Called for every
// initialize request, so a client that initializes twice is registered twice. The entry leaves
// the registry when the session ends, however it ends.
void register_downstream_client(ProxyState& state, PeerHandle peer, std::string name, Json capabilities);

// The newest client that declared the capability and whose session holds an open stream (a
// request sent to it now reaches it); the client stays registered.
std::optional<DownstreamClientRef> find_downstream_client(ProxyState& state, CapabilityKind kind);

// Drops the entries with that id; their queues close, which ends their forwarding tasks.
void remove_downstream_client(ProxyState& state, std::uint64_t id);

// Queues a copy for every client whose session is still open, oldest first. Never waits: a slow
// client delays only its own notifications.
void broadcast_to_downstream(ProxyState& state, DownstreamNotification notification);

// The method and parameters a queued notification is sent to the client as.
std::pair<std::string, Json> downstream_notification_message(const DownstreamNotification& notification);

// One client's forwarding task: sends the queued notifications in order, one at a time, and ends
// when the queue closes or a send fails.
boost::asio::awaitable<void> forward_client_notifications(ChannelReceiver<DownstreamNotification> queue,
                                                          PeerHandle peer);

}  // namespace korvane
