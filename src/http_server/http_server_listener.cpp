/*
 * Accepts TCP connections until a token is cancelled and serves each admitted one as a detached
 * task, so a slow client does not hold up the next accept. An accepted socket first needs a place
 * in the roster; its first bytes are then sniffed, and it goes with them to the HTTP/2 or the
 * HTTP/1.1 code. Each task races its serving against the token and the loss of its place.
 */
#include "http_server/http_server_listener.hpp"

#include <memory>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http_server/connection_roster.hpp"
#include "http_server/http2_server_connection.hpp"
#include "runtime/no_throw.hpp"
#include "runtime/spawn.hpp"
#include "runtime/timeout.hpp"

namespace korvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

// Sent as it stands, so Content-Length must match the body: "Service Unavailable" is 7 + 1 + 11 =
// 19 bytes.
constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
    "Service Unavailable";

}  // namespace

std::string peer_address_text(const tcp::endpoint& peer) {
  const auto address = peer.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(peer.port());
}

namespace {

// Reads the first bytes, all within the stream's expiry: a client that opens with the HTTP/2
// preface speaks HTTP/2 without an upgrade (prior knowledge); any other first bytes are an
// HTTP/1.1 request. Empty when a read fails or the expiry passes: the connection is over.
asio::awaitable<std::string> sniff_protocol(beast::tcp_stream& stream) {
  std::string bytes;
  // Ends as soon as the bytes depart from the preface, so a short HTTP/1.1 request is not kept
  // waiting for more: a lone "P" reads on, the "PO" of a POST stops.
  while (bytes.size() < kHttp2Preface.size() && kHttp2Preface.starts_with(bytes)) {
    char chunk[64];
    // Asking for no more than the rest of the preface lets serve_sniffed compare for equality and
    // leaves the frames behind it in the socket.
    const std::size_t wanted = kHttp2Preface.size() - bytes.size();
    auto [error, count] =
        co_await stream.async_read_some(asio::buffer(chunk, std::min(wanted, sizeof chunk)), kNoThrow);
    if (error) co_return std::string();
    bytes.append(chunk, count);
  }
  co_return bytes;
}

asio::awaitable<void> serve_sniffed(tcp::socket socket, HttpRequestHandlers handlers, HttpConnectionLimits limits,
                                    std::shared_ptr<ConnectionActivity> activity) {
  beast::tcp_stream stream(std::move(socket));
  stream.expires_after(limits.head_timeout);
  std::string preread = co_await sniff_protocol(stream);
  if (preread.empty()) co_return;
  if (preread == kHttp2Preface) {
    co_await serve_http2_connection(stream.release_socket(), std::move(handlers), limits, std::move(preread),
                                    std::move(activity));
  } else {
    co_await serve_http_connection(stream.release_socket(), std::move(handlers), limits, std::move(preread),
                                   std::move(activity));
  }
}

// Until the connection ends, the listener stops or the connection is dropped to make room.
asio::awaitable<void> serve_admitted(tcp::socket socket, HttpRequestHandlers handlers, CancellationToken shutdown,
                                     HttpConnectionLimits limits, ConnectionRoster::Place place) {
  using namespace asio::experimental::awaitable_operators;
  // Whichever ends first cancels the other two, and the operator returns only once all three have
  // finished, so `place` in this frame outlasts the serving.
  co_await (serve_sniffed(std::move(socket), std::move(handlers), limits, place.activity()) || shutdown.cancelled() ||
            place.dropped());
}

}  // namespace

asio::awaitable<void> serve_http_connection_until(tcp::socket socket, HttpRequestHandlers handlers,
                                                  CancellationToken shutdown, HttpConnectionLimits limits) {
  using namespace asio::experimental::awaitable_operators;
  co_await (serve_sniffed(std::move(socket), std::move(handlers), limits, nullptr) || shutdown.cancelled());
}

asio::awaitable<void> run_http_accept_loop(tcp::acceptor listener, ConnectionHandlersFactory handlers,
                                           CancellationToken shutdown, HttpListenerOptions options) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  const auto roster = std::make_shared<ConnectionRoster>(executor, options.max_connections);
  for (;;) {
    auto outcome = co_await (listener.async_accept(kNoThrow) || shutdown.cancelled());
    // Index 1 is the token. It is asked again because an accept may complete just as the token is
    // cancelled; that socket is then dropped unserved.
    if (outcome.index() == 1 || shutdown.is_cancelled()) break;
    auto [error, socket] = std::move(std::get<0>(outcome));
    if (error) {
      co_await sleep_for(options.retry_pause);
      continue;
    }
    auto place = roster->admit();
    if (!place) {
      boost::system::error_code ignored;
      // A blocking send could stall the accept loop; this one tries once and gives up if the
      // socket cannot take the bytes.
      socket.non_blocking(true, ignored);
      socket.send(asio::buffer(kBusyAnswer), 0, ignored);
      socket.close(ignored);
      continue;
    }
    boost::system::error_code peer_error;
    // Read before the socket is moved away. If the peer has already gone, the factory gets a
    // default endpoint and no exception is thrown.
    const tcp::endpoint peer = socket.remote_endpoint(peer_error);
    HttpRequestHandlers connection_handlers = handlers(peer);
    spawn_detached(executor,
                   serve_admitted(std::move(socket), std::move(connection_handlers), shutdown, options.limits,
                                  std::move(*place)),
                   "http connection");
  }
  boost::system::error_code ignored;
  listener.close(ignored);
}

}  // namespace korvane
