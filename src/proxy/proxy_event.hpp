#pragma once
// What the proxy tells the window: a recorded flow (summary only, the texts never travel) or the
// listener's state.
#include <cstdint>
#include <string>
#include <variant>

#include "proxy/proxy_flow.hpp"

namespace korvane {

struct ProxyFlowEvent {
  ProxyFlow flow;

  bool operator==(const ProxyFlowEvent&) const = default;
};

struct ProxyStatusEvent {
  std::string host;
  std::uint16_t port = 0;
  bool running = false;

  bool operator==(const ProxyStatusEvent&) const = default;
};

using ProxyEvent = std::variant<ProxyFlowEvent, ProxyStatusEvent>;

}  // namespace korvane
