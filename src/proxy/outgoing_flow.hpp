#pragma once
// Recording a server-to-client request that was forwarded to one of the proxy's clients.
#include "proxy/downstream.hpp"

namespace korvane {

class ProxyState;

// Records the request as a flow with direction "out", under the route of its server (or under
// the server's id when no route names it), timed as one upstream span.
void record_outgoing_flow(ProxyState& state, OutgoingFlow flow);

}  // namespace korvane
