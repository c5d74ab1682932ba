#pragma once
// The one shared object of the local proxy. Each member has a short lock of its own and no two
// are ever held at once; the running slot's asynchronous lock is the only one held across waits.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "proxy/downstream_client.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/progress_routes.hpp"
#include "proxy/proxy_event.hpp"
#include "proxy/route_table.hpp"
#include "proxy/running_proxy.hpp"
#include "proxy/short_lock.hpp"
#include "runtime/channel.hpp"
#include "runtime/serial_worker.hpp"

namespace korvane {

struct ProxyAddress {
  std::string host;
  std::uint16_t port = 0;  // the port actually bound

  bool operator==(const ProxyAddress&) const = default;
};

class ProxyState : public std::enable_shared_from_this<ProxyState> {
 public:
  explicit ProxyState(boost::asio::any_io_executor executor)
      : running_slot(executor), executor_(std::move(executor)) {}
  ProxyState(const ProxyState&) = delete;
  ProxyState& operator=(const ProxyState&) = delete;

  ShortLock<std::vector<ProxyRoute>> routes;
  ShortLock<std::optional<std::string>> token;  // the live access token; none means no check
  ShortLock<FlowLog> flow_log;
  ShortLock<ChannelSender<ProxyEvent>> event_sender;  // empty until setup installs one
  ShortLock<std::optional<ProxyAddress>> address;     // of the last successful start; never cleared
  RunningSlot running_slot;
  std::shared_ptr<DownstreamClients> clients = std::make_shared<DownstreamClients>();
  std::atomic<std::uint64_t> next_client_id{0};
  // A "proxy-status" for a change of clients or endpoints is on its way. On the loop only, as is
  // the next progress token.
  bool status_notice_pending = false;
  // The proxy's own progress tokens of the tool calls being forwarded, with their sessions.
  ShortLock<std::unordered_map<std::string, ProgressRoute>> progress_routes;
  std::uint64_t next_progress_token = 0;
  // Finishes and records the flows of answered requests off the answering thread, in the order
  // they finished. Last, so that it is gone (its queue run) before what its jobs use.
  SerialWorker flow_recorder;

  // The runtime on which the proxy's own tasks (its status notices) run.
  const boost::asio::any_io_executor& executor() const { return executor_; }

 private:
  boost::asio::any_io_executor executor_;
};

// For the program's end, once its runtime has stopped and no task of the proxy runs again: lets go
// of the client sessions the state lists (each session's handler holds the state back), so that
// they and the state are freed with the runtime, and ends the flow recorder's thread.
void release_proxy_at_exit(ProxyState& state);

// Replaces the sender (setup installs one, once).
void set_proxy_event_sender(ProxyState& state, ChannelSender<ProxyEvent> sender);
// Never waits; without a sender, or when the window's side is gone, the event is dropped.
void send_proxy_event(ProxyState& state, ProxyEvent event);

// The table is replaced whole; requests resolve against it from then on. Every client hears of
// the lists whose names the new table changes (lists_renamed_between) as of an upstream change.
void set_proxy_routes(ProxyState& state, std::vector<ProxyRoute> routes);
std::vector<ProxyRoute> snapshot_proxy_routes(const ProxyState& state);

void set_proxy_token(ProxyState& state, std::optional<std::string> token);

void set_proxy_address(ProxyState& state, ProxyAddress address);
std::optional<ProxyAddress> get_proxy_address(const ProxyState& state);
// The stored address, or the built-in default settings' bind host and port (127.0.0.1:8787);
// the user's saved settings play no part.
ProxyAddress get_proxy_address_or_default(const ProxyState& state);

// Whether the running slot holds a listener; waits for the slot's lock.
boost::asio::awaitable<bool> is_proxy_running(ProxyState& state);

// The names of the registered clients, oldest first, one per registration.
std::vector<std::string> list_downstream_clients(const ProxyState& state);

}  // namespace korvane
