/*
 * Brings the proxy's HTTP listener up and down around one running slot, whose lock a start or a
 * stop holds until it ends, so the two never overlap. A start first does what can fail, from the
 * token to the bound socket; then it publishes routes, token and address and spawns a detached
 * accept loop. The slot keeps that loop's completion and its shutdown token. A stop takes both
 * out, cancels the token and waits for the completion.
 */
#include "proxy/proxy_lifecycle.hpp"

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http_server/http_server_listener.hpp"
#include "mcp_client/manager.hpp"
#include "proxy/listener_context.hpp"
#include "proxy/proxy_http.hpp"
#include "proxy/proxy_state.hpp"
#include "runtime/no_throw.hpp"
#include "runtime/spawn.hpp"

namespace korvane {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Fills the running slot's completion however the accept loop ends, an escaping failure included.
struct AcceptLoopEnd {
  // The same completion that the slot's RunningProxy carries, so setting it here releases a
  // stop_proxy that waits for the loop.
  OneShot<bool> done;
  ~AcceptLoopEnd() { done.set(true); }
};

std::expected<tcp::acceptor, boost::system::error_code> listen_on(const asio::any_io_executor& executor,
                                                                  const tcp::endpoint& endpoint) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  // From here on a step runs only if the ones before it succeeded, so the first error is the one
  // returned. The option has to be set before the bind to affect it; on POSIX systems it lets a
  // restart take a port whose old connections are still in TIME_WAIT.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(error);
  return acceptor;
}

std::string bind_failure(const std::string& host, std::uint16_t port, const std::string& why) {
  return "failed to bind " + host + ":" + std::to_string(port) + ": " + why;
}

// A literal address is taken as it is; a name goes through the system resolver, which runs off
// the runtime's worker threads. The first address that binds wins; else the last failure.
asio::awaitable<std::expected<tcp::acceptor, std::string>> open_listener(std::string host, std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code literal_error;
  const auto literal = asio::ip::make_address(host, literal_error);
  if (!literal_error) {
    endpoints.emplace_back(literal, port);
  } else {
    tcp::resolver resolver(executor);
    const std::string service = std::to_string(port);
    auto [resolve_error, results] = co_await resolver.async_resolve(host, service, kNoThrow);
    if (resolve_error) co_return std::unexpected(bind_failure(host, port, resolve_error.message()));
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    // Without this check the loop below would run zero times and last_error, still unset, would be
    // reported with the text of a success.
    if (endpoints.empty()) {
      co_return std::unexpected(bind_failure(host, port, "could not resolve to any address"));
    }
  }
  boost::system::error_code last_error;
  for (const auto& endpoint : endpoints) {
    auto bound = listen_on(executor, endpoint);
    if (bound) co_return std::move(*bound);
    last_error = bound.error();
  }
  // Only the last address decides the text: if a name gives two addresses, the first in use and
  // the second not permitted, the answer is the general bind failure.
  if (last_error == asio::error::address_in_use) co_return std::unexpected("port " + std::to_string(port) + " is already in use");
  co_return std::unexpected(bind_failure(host, port, last_error.message()));
}

asio::awaitable<void> run_proxy_accept_loop(tcp::acceptor listener, std::shared_ptr<ListenerContext> context,
                                            CancellationToken shutdown, HttpListenerOptions options,
                                            OneShot<bool> ended) {
  // Declared first so that it is destroyed last of the body's locals, on a normal return and on an
  // exception alike.
  AcceptLoopEnd end{std::move(ended)};
  ConnectionHandlersFactory handlers = [context](const tcp::endpoint& peer) {
    const std::string peer_text = peer_address_text(peer);
    // Both handlers own a copy of the context pointer and of the peer's text, so neither depends
    // on the factory staying alive.
    return HttpRequestHandlers{
        [context, peer_text](HttpServerRequest& head) { return check_proxy_head(*context, peer_text, head); },
        [context, peer_text](HttpServerRequest request) {
          return handle_proxy_http(context, peer_text, std::move(request));
        }};
  };
  context.reset();  // the connections hold the context from here on
  co_await run_http_accept_loop(std::move(listener), std::move(handlers), std::move(shutdown), options);
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> start_proxy(std::shared_ptr<ProxyState> proxy,
                                                             std::shared_ptr<McpManager> mcp,
                                                             ProxyStartSettings settings, ProxyTokenSource obtain_token,
                                                             ProxyListenerOptions options) {
  // A reference into the by-value parameter, which lives in the coroutine frame and so stays valid
  // across each suspension below.
  const ProxyConfig& config = settings.config;
  std::optional<std::string> token;
  // With other auth values the token stays empty, and publishing it below clears one left by an
  // earlier start.
  if (config.auth == "bearer") {
    auto obtained = obtain_token();
    if (!obtained) co_return std::unexpected(std::move(obtained.error()));
    token = std::move(*obtained);
  }
  const std::vector<std::string> connected = co_await mcp->connected_server_ids();
  std::vector<ProxyRoute> routes = build_endpoint_table(settings.servers, connected);

  // A second start waits here until the first has finished, then finds the slot filled and is
  // refused before it touches the socket.
  auto slot = co_await proxy->running_slot.lock();
  if (!slot) co_return std::unexpected(std::string("proxy start was cancelled"));
  if (slot->has_value()) co_return std::unexpected(std::string("proxy is already running"));

  const std::string host = proxy_bind_host(config);
  auto listener = co_await open_listener(host, config.port);
  if (!listener) co_return std::unexpected(std::move(listener.error()));
  boost::system::error_code local_error;
  // The port is read back from the socket because a configured port of 0 lets the system choose
  // one; the published address then carries the chosen port, not 0. Returning early here destroys
  // the acceptor, which closes it.
  const tcp::endpoint local = listener->local_endpoint(local_error);
  if (local_error) co_return std::unexpected(local_error.message());

  // Published before the accept loop is spawned, so even the first connection meets the routes and
  // token of this start.
  set_proxy_routes(*proxy, std::move(routes));
  set_proxy_token(*proxy, std::move(token));
  set_proxy_address(*proxy, ProxyAddress{host, local.port()});

  const auto executor = proxy->executor();
  CancellationToken shutdown(executor);
  EndpointHandlerFactory handlers = options.handlers ? std::move(options.handlers) : proxy_endpoint_handlers(proxy, mcp);
  auto context =
      std::make_shared<ListenerContext>(proxy, mcp, shutdown, config.auth == "bearer", config.host_mode != "loopback",
                                        std::move(handlers), std::move(options.services));
  OneShot<bool> accept_task(executor);
  spawn_detached(executor,
                 run_proxy_accept_loop(std::move(*listener), std::move(context), shutdown,
                                       HttpListenerOptions{options.accept_retry_pause, options.max_connections,
                                                           options.limits},
                                       accept_task),
                 "proxy accept loop");
  // Nothing suspends between the spawn and this line and the lock is still held, so no stop can
  // see a spawned loop with an empty slot.
  slot->emplace(RunningProxy{accept_task, shutdown});
  // Sent under the slot's lock, as the stopped status is, so the statuses go out in the order of
  // the starts and stops.
  send_proxy_event(*proxy, ProxyStatusEvent{host, local.port(), true});
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> stop_proxy(std::shared_ptr<ProxyState> proxy) {
  auto slot = co_await proxy->running_slot.lock();
  if (!slot) co_return;
  std::optional<RunningProxy> running = std::move(*slot);
  // Moving from an optional leaves it engaged; without the reset the slot would still count as
  // running and the next start would be refused.
  slot->reset();
  if (running) {
    running->shutdown.cancel();
    // The lock is kept during the wait, so a following start cannot try to bind the port while the
    // old loop is still ending.
    co_await running->accept_task.wait();
  }
  const ProxyAddress address = get_proxy_address_or_default(*proxy);
  send_proxy_event(*proxy, ProxyStatusEvent{address.host, address.port, false});
}

}  // namespace korvane
