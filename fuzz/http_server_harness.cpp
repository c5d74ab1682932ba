/*
 * Plays a client's bytes against the real connection entry over a socket pair, with handlers that
 * refuse, stream or echo by path. serve_client_bytes spawns the server and the client as
 * coroutines on one io_context, then runs it. The context and listener are shared by successive
 * inputs, while sockets, handlers and the token are made anew for each.
 */
#include "http_server_harness.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "loopback.hpp"
#include "http_server/http_server_listener.hpp"
#include "runtime/cancellation_token.hpp"

namespace korvane::fuzz {

namespace asio = boost::asio;

namespace {

// A body whose first piece is ready at once and whose others come through next().
class PiecesBody final : public ResponseBodyStream {
 public:
  explicit PiecesBody(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  asio::awaitable<std::optional<std::string>> next() override {
    // The end is nullopt, not an empty string: the empty second piece of "/stream" is delivered as
    // a piece.
    if (next_ == pieces_.size()) co_return std::nullopt;
    co_return pieces_[next_++];
  }
  BodyPoll poll() override {
    // Both readers advance next_, so a piece taken by poll() is not repeated by next(). Once one
    // is taken, poll() gives a default answer and the rest must come through next().
    if (next_ != 0) return {};
    if (pieces_.empty()) return {BodyPoll::Kind::End, {}};
    return {BodyPoll::Kind::Piece, pieces_[next_++]};
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
};

HttpRequestHandlers fuzz_handlers() {
  HttpRequestHandlers handlers;
  handlers.check_head = [](const HttpServerRequest& head) -> std::optional<HttpServerResponse> {
    if (head.path() != "/refuse") return std::nullopt;
    return make_text_response(403, "text/plain", "refused");
  };
  handlers.serve = [](HttpServerRequest request) -> asio::awaitable<HttpServerResponse> {
    HttpServerResponse response;
    if (request.path() == "/stream") {
      response.headers.add("Content-Type", "text/event-stream");
      response.stream = std::make_shared<PiecesBody>(std::vector<std::string>{"data: 1\n\n", "", "data: 2\n\n"});
      co_return response;
    }
    response.headers.add("Content-Type", "application/octet-stream");
    // Counting both forms of the fields makes each input exercise the parsed headers and the
    // fields as sent.
    response.headers.add("X-Fields", std::to_string(request.headers.size() + request.fields_as_sent().size()));
    response.body = std::move(request.body);
    co_return response;
  };
  return handlers;
}

HttpConnectionLimits fuzz_limits() {
  HttpConnectionLimits limits;
  limits.body_limit = 2048;  // small enough for an input to reach the 413 answer
  return limits;
}

}  // namespace

void serve_client_bytes(std::string_view client_bytes) {
  // The listener is built on io, so io is declared first and outlives it at exit.
  static asio::io_context io;
  static LoopbackListener listener(io);
  auto [client, server] = listener.connect_pair();
  CancellationToken shutdown(io.get_executor());
  spawn_checked(io, serve_http_connection_until(std::move(server), fuzz_handlers(), shutdown, fuzz_limits()),
                "the http connection");
  // Socket and bytes are passed as parameters, which the coroutine frame keeps; lambda captures
  // would die with the temporary closure while the coroutine was still suspended. The bytes are
  // copied because the caller owns the view.
  spawn_checked(
      io,
      [](asio::ip::tcp::socket socket, std::string bytes) -> asio::awaitable<void> {
        (void)co_await send_and_drain(socket, std::move(bytes));
      }(std::move(client), std::string(client_bytes)),
      "the client");
  run_until_idle(io);
}

}  // namespace korvane::fuzz
