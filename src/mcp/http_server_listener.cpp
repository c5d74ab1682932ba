/*
 * Accepts connections one at a time and starts a detached task for each, so a slow client does not
 * hold up the next accept. The shutdown token is raced against both the accept and the serving of
 * a connection, so one cancellation stops the loop and the connections alike, though the loop does
 * not wait for those to end.
 */
#include "mcp/http_server_listener.hpp"

#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/spawn.hpp"
#include "runtime/timeout.hpp"

namespace korvane {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
}  // namespace

std::string peer_address_text(const tcp::endpoint& peer) {
  const auto address = peer.address();
  // The brackets keep the port's colon apart from those inside an IPv6 address.
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(peer.port());
}

asio::awaitable<void> serve_http_connection_until(tcp::socket socket, HttpRequestHook hook, CancellationToken shutdown) {
  using namespace asio::experimental::awaitable_operators;
  auto serving = serve_http_connection(std::move(socket), std::move(hook));
  auto stopping = shutdown.cancelled();
  co_await (std::move(serving) || std::move(stopping));
}

asio::awaitable<void> run_http_accept_loop(tcp::acceptor listener, ConnectionHookFactory hooks, CancellationToken shutdown,
                                           std::chrono::milliseconds retry_pause) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto accepting = listener.async_accept(kNoThrow);
    auto stopping = shutdown.cancelled();
    auto outcome = co_await (std::move(accepting) || std::move(stopping));
    // An accept may win the race although the token is cancelled by now; the second test then
    // drops that connection unserved.
    if (outcome.index() == 1 || shutdown.is_cancelled()) break;
    auto [error, socket] = std::move(std::get<0>(outcome));
    if (error) {
      co_await sleep_for(retry_pause);
      continue;
    }
    boost::system::error_code peer_error;
    const tcp::endpoint peer = socket.remote_endpoint(peer_error);
    HttpRequestHook hook = hooks(peer);
    // A strand per connection: its reads, writes and the watch for a vanished client never run
    // at the same time on two threads of the pool.
    auto strand = asio::make_strand(executor);
    spawn_detached(strand, serve_http_connection_until(std::move(socket), std::move(hook), shutdown),
                   "http connection");
  }
  boost::system::error_code ignored;
  listener.close(ignored);
}

}  // namespace korvane
