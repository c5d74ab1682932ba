/*
 * Builds a working proxy in front of a running everything server and takes it down again. Start-up
 * creates the proxy state and the manager, wires the sink and the event channel between them,
 * connects the manager upstream, then starts the proxy with one server entry and reads back its
 * port and slug. Each asynchronous step is run to its result through run_on, so a failure returns
 * at once as text. The stop function needs the same runtime and the value that start-up returned.
 */
#include "proxied_everything.hpp"

#include <optional>
#include <utility>

#include "mcp_client/http_connect.hpp"
#include "proxy/downstream_sink.hpp"
#include "proxy/proxy_lifecycle.hpp"
#include "runtime/channel.hpp"
#include "runtime/spawn.hpp"

#include "bench_support.hpp"
#include "everything_server.hpp"

namespace korvane::bench {

namespace {

constexpr const char* kEverythingServerName = "Everything";

// The proxy's events, read and dropped: nothing here looks at them.
boost::asio::awaitable<void> drain_proxy_events(korvane::ChannelReceiver<korvane::ProxyEvent> events) {
  // Runs detached until the channel yields no event, which is its only way out.
  for (;;) {
    const auto event = co_await events.recv();
    if (!event) co_return;
  }
}

}  // namespace

std::string ProxiedEverything::aggregate_url() const { return mcp_url(port); }

// Hooks and the event sender are set before the connection is made and the proxy started, so both
// are in place when traffic begins.
std::expected<ProxiedEverything, std::string> start_proxied_everything(korvane::Runtime& runtime,
                                                                       const EverythingServer& upstream) {
  if (!upstream.running()) {
    return std::unexpected(
        std::string("the everything server did not start (node and tests/peers/node_modules are needed)"));
  }
  const std::string upstream_url = upstream.url();
  const auto executor = runtime.executor();
  ProxiedEverything proxied;
  proxied.proxy = std::make_shared<korvane::ProxyState>(executor);
  proxied.mcp = std::make_shared<korvane::McpManager>();
  // As start-up wires them, with the window's side of the events reduced to a drain.
  proxied.mcp->set_client_hooks(std::make_shared<korvane::ProxyDownstreamSink>(proxied.proxy));
  // The channel has no bound, so without the drain unread events would pile up for the whole run.
  auto [sender, receiver] = korvane::make_unbounded_channel<korvane::ProxyEvent>(executor);
  korvane::set_proxy_event_sender(*proxied.proxy, std::move(sender));
  korvane::spawn_detached(executor, drain_proxy_events(std::move(receiver)), "drain proxy events");

  if (auto connected = run_on(runtime, korvane::connect_http(proxied.mcp, ProxiedEverything::kServerId, upstream_url,
                                                             std::nullopt, {}));
      !connected) {
    return std::unexpected("connect to the everything server failed: " + connected.error().to_string());
  }
  korvane::HttpTransport transport;
  transport.url = upstream_url;
  // The entry repeats the id and URL used for the connection above, which ties the proxy's server
  // to the connection the manager already holds.
  korvane::ProxyStartSettings settings{
      korvane::ProxyConfig{"loopback", "", 0, "none"},
      {korvane::ServerConfig{ProxiedEverything::kServerId, kEverythingServerName, transport}}};
  auto no_token = [] { return std::expected<std::string, std::string>(std::unexpected("no token with auth none")); };
  if (auto started = run_on(runtime, korvane::start_proxy(proxied.proxy, proxied.mcp, std::move(settings), no_token));
      !started) {
    return std::unexpected("proxy start failed: " + started.error());
  }
  // The configuration asks for port 0, so the real port is known only after the start.
  proxied.port = korvane::get_proxy_address(*proxied.proxy).value_or(korvane::ProxyAddress{}).port;
  const auto routes = korvane::snapshot_proxy_routes(*proxied.proxy);
  // Only one server was configured, so the first route is its own; the literal stands in when the
  // snapshot is empty.
  proxied.slug = routes.empty() ? "everything" : routes.front().slug;
  return proxied;
}

void stop_proxied_everything(korvane::Runtime& runtime, const ProxiedEverything& proxied) {
  run_on(runtime, korvane::stop_proxy(proxied.proxy));
  (void)run_on(runtime, proxied.mcp->close_connection(ProxiedEverything::kServerId));
}

}  // namespace korvane::bench
