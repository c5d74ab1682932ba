// The OAuth loopback callback: the browser's redirect as the bytes of a connection, read and
// answered by the listener; and the plain readers behind it (the request target, the callback's
// query, its parameters and their decoding).
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include "fuzz_input.hpp"
#include "loopback.hpp"
#include "oauth/callback_listener.hpp"
#include "oauth/oauth_callback.hpp"
#include "oauth/query_params.hpp"
#include "records/json_text.hpp"
#include "runtime/no_throw.hpp"

namespace korvane::fuzz {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view kState = "fuzz-state";

void check_plain_readers(std::string_view head) {
  (void)request_target_of(head);
  (void)parse_callback_query(head);
  const auto answer = answer_callback_request(head, kState);
  if (answer.outcome) {
    const auto target = request_target_of(head);
    check(target && std::string_view(*target).substr(0, target->find('?')) == kCallbackPath,
          "a request for another page ended the wait");
  }
  if (answer.outcome && answer.outcome->has_value()) {
    check((*answer.outcome)->state == kState, "a redirect of another sign-in ended the wait");
  }
  for (const std::string_view name : {"code", "state", "error", "error_description"}) {
    if (const auto value = find_query_param(head, name)) check(is_valid_utf8(*value), "a query parameter is not UTF-8");
  }
  check(is_valid_utf8(decode_query_value(head)), "a decoded query value is not UTF-8");
}

asio::awaitable<void> serve_until_answered(tcp::acceptor listener) {
  CallbackListenerLimits limits;
  limits.read_size = 256;  // heads of a few reads
  (void)co_await serve_oauth_callback(std::move(listener), std::string(kState), limits);
}

// The listener serves one connection, then waits for the next until the client has its answer.
asio::awaitable<void> send_then_stop(tcp::endpoint listener, std::string bytes, asio::cancellation_signal& stop) {
  tcp::socket client(co_await asio::this_coro::executor);
  auto [error] = co_await client.async_connect(listener, kNoThrow);
  if (error) fail("cannot connect to the callback listener: " + error.message());
  (void)co_await send_and_drain(client, std::move(bytes));
  stop.emit(asio::cancellation_type::terminal);
}

void serve_on_loopback(std::string_view head) {
  static asio::io_context io;
  tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto endpoint = listener.local_endpoint();
  asio::cancellation_signal stop;
  spawn_checked(io, serve_until_answered(std::move(listener)), "the callback listener", stop.slot());
  spawn_checked(io, send_then_stop(endpoint, std::string(head), stop), "the browser");
  run_until_idle(io);
}

}  // namespace
}  // namespace korvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto head = korvane::fuzz::as_text(data, size);
  korvane::fuzz::check_plain_readers(head);
  korvane::fuzz::serve_on_loopback(head);
  return 0;
}
