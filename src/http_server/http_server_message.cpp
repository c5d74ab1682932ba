/*
 * Holds the parts of the message types that need no socket: the default cancellable wait for a
 * streamed body, plain text answers, and the guarded calls of the two hooks. An exception from a
 * hook becomes a 500 answer here, so it does not unwind into the connection's loop.
 */
#include "http_server/http_server_message.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvane {

namespace asio = boost::asio;

asio::awaitable<std::optional<std::string>> ResponseBodyStream::next_until(asio::cancellation_slot stop) {
  const auto executor = co_await asio::this_coro::executor;
  // The slot is bound to the spawned task's completion token, so emitting it cancels next() alone
  // and not the caller.
  co_return co_await asio::co_spawn(executor, next(), asio::bind_cancellation_slot(stop, asio::use_awaitable));
}

std::string_view HttpServerRequest::path() const {
  std::string_view uri = target;
  // Without a "?" find gives npos and the whole target is returned; "/a?b=1" gives "/a". The view
  // points into `target`.
  return uri.substr(0, uri.find('?'));
}

HttpServerResponse make_text_response(unsigned status, std::string_view content_type, std::string body) {
  HttpServerResponse response;
  response.status = status;
  response.headers.add("content-type", std::string(content_type));
  response.body = std::move(body);
  return response;
}

namespace {

HttpServerResponse internal_server_error() { return make_text_response(500, "text/plain", "Internal Server Error"); }

}  // namespace

std::optional<HttpServerResponse> check_head_guarded(const HttpHeadCheck& check, HttpServerRequest& head) {
  if (!check) return std::nullopt;
  try {
    return check(head);
  } catch (...) {
    return internal_server_error();
  }
}

asio::awaitable<HttpServerResponse> serve_guarded(const HttpRequestHook& serve, HttpServerRequest request) {
  try {
    co_return co_await serve(std::move(request));
  } catch (...) {
    co_return internal_server_error();
  }
}

}  // namespace korvane
