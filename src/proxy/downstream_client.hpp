#pragma once
// A proxy client that initialized a session with the proxy, and the notifications passed on to
// it. The session's connection handle joins this record with the downstream bridge.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "proxy/downstream.hpp"
#include "jsonrpc/peer.hpp"
#include "proxy/short_lock.hpp"
#include "records/json_types.hpp"

namespace korvane {

// Which declared capability a server-to-client request needs: 0 sampling, 1 elicitation, 2 roots.
using CapabilityKind = DownstreamCapability;

struct DownstreamListChanged {
  ListChangedKind kind = ListChangedKind::Tools;
  bool operator==(const DownstreamListChanged&) const = default;
};
// The notifications' parameters exactly as the upstream server sent them.
struct DownstreamProgress {
  Json params;
  bool operator==(const DownstreamProgress&) const = default;
};
struct DownstreamLoggingMessage {
  Json params;
  bool operator==(const DownstreamLoggingMessage&) const = default;
};
struct DownstreamResourceUpdated {
  std::string uri;
  bool operator==(const DownstreamResourceUpdated&) const = default;
};

using DownstreamNotification =
    std::variant<DownstreamListChanged, DownstreamProgress, DownstreamLoggingMessage, DownstreamResourceUpdated>;

struct DownstreamClient {
  Json capabilities = Json::object();  // as declared; only sampling, elicitation and roots matter
  std::string name;                    // clientInfo.name of its initialize request
  // The client's session, on which the proxy is the server. What is passed on to the client waits
  // in the session, within the session's bounds.
  PeerHandle peer;
  std::uint64_t id = 0;  // from ProxyState::next_client_id, the first client gets 1
  // The server-to-client requests forwarded to it and not yet answered.
  std::shared_ptr<std::size_t> unanswered = std::make_shared<std::size_t>(0);
};

// The registered clients in registration order, oldest first, behind their own lock. Held
// through a shared handle, so that a session's end can take its entry out without reaching for
// the whole proxy state.
using DownstreamClients = ShortLock<std::vector<DownstreamClient>>;

// Whether the declared capabilities hold the one a request needs (any value but null counts, an
// empty object included).
bool declares_capability(const Json& capabilities, CapabilityKind kind);

}  // namespace korvane
