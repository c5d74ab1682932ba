#pragma once
// A proxy state on the runtime, with the receiving end of its event channel.
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "proxy/proxy_state.hpp"
#include "runtime/runtime.hpp"
#include "support/run_on.hpp"

namespace korvane::testing {

struct ProxyFixture {
  Runtime runtime;
  // Owned through a shared handle, as the program owns it: the tasks the proxy spawns for itself
  // (the client announcements) hold it while they run.
  std::shared_ptr<ProxyState> owner = std::make_shared<ProxyState>(runtime.executor());
  ProxyState& state = *owner;
  ChannelReceiver<ProxyEvent> events;

  void install_sender() {
    auto [sender, receiver] = make_unbounded_channel<ProxyEvent>(runtime.executor());
    set_proxy_event_sender(state, std::move(sender));
    events = std::move(receiver);
  }

  std::vector<ProxyEvent> drain_events() {
    std::vector<ProxyEvent> out;
    while (auto event = events.try_recv()) out.push_back(std::move(*event));
    return out;
  }
};

}  // namespace korvane::testing
