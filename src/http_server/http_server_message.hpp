#pragma once
// The requests and responses of our HTTP server side, free of Beast so that the proxy's hook and
// the MCP service can be written and tested without sockets.
#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "http/http_types.hpp"

namespace korvane {

struct HttpServerRequest {
  std::string method;  // as sent: "GET", "POST", ...
  std::string target;  // the request URI as sent, query included
  HttpHeaders headers;  // values as HTTP reads them: blanks around a value dropped
  // The same fields with each value exactly as sent (only the blanks after the colon dropped),
  // for checks that must see a trailing blank; empty when no value had one.
  HttpHeaders headers_as_sent;
  std::string body;
  // What the head check decided about the request (the route it takes, say), handed on with it
  // to the serving hook, so that nothing the head decides is decided twice; empty when no check
  // set it.
  std::any head_decision;

  // The target without its query.
  std::string_view path() const;
  // The fields as sent; a request whose values read as sent (or one made in-process) has only
  // `headers`.
  const HttpHeaders& fields_as_sent() const { return headers_as_sent.empty() ? headers : headers_as_sent; }
};

// What a streamed body holds right now, without waiting.
struct BodyPoll {
  enum class Kind { Piece, Pending, End };
  Kind kind = Kind::Pending;
  std::string piece;  // for Piece
};

// The body of a response that is written while it is produced (an event stream). The server
// drops it when the response is complete or the client has gone, whichever comes first.
class ResponseBodyStream {
 public:
  virtual ~ResponseBodyStream() = default;
  // The next piece of the body; none once the body is complete.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
  // The same, given up (with no piece) when `stop` is emitted: the writer's wait that ends when
  // the client goes. By default next() runs as a task of its own that `stop` cancels; a body
  // whose wait can be called off directly saves that task's hand-offs on the way of each piece.
  virtual boost::asio::awaitable<std::optional<std::string>> next_until(boost::asio::cancellation_slot stop);
  // The next piece if one is ready, so that pieces produced together leave in one write.
  virtual BodyPoll poll() { return {}; }
  // A body may give up on a client that does not take what it is sent rather than hold more
  // for it. It then runs `abandon` (once, from any thread; it must neither block nor call back
  // into the body), and the writer ends the response at once, unfinished, so that the client
  // sees a broken response (and may resume it) rather than a complete one.
  virtual void on_abandon(std::function<void()> abandon) { (void)abandon; }
  // Whether the body gave up on its client: its end is then no complete body.
  virtual bool abandoned() const { return false; }
};

struct HttpServerResponse {
  unsigned status = 200;
  HttpHeaders headers;
  std::string body;
  // When set, the body above is ignored and the response is streamed from it instead.
  std::shared_ptr<ResponseBodyStream> stream;
};

using HttpRequestHook = std::function<boost::asio::awaitable<HttpServerResponse>(HttpServerRequest)>;
// Looks at a request's head (method, target, headers; the body is still unread) and answers at
// once when the request is refused, so a refused body never reaches memory. It may leave what it
// decided in the head's `head_decision` for the serving hook.
using HttpHeadCheck = std::function<std::optional<HttpServerResponse>(HttpServerRequest& head)>;

struct HttpRequestHandlers {
  HttpHeadCheck check_head;  // may be empty: every head passes
  HttpRequestHook serve;
};

// The hooks as both protocols call them: a hook that throws is answered 500 "Internal Server
// Error", and the connection goes on to the next request.
std::optional<HttpServerResponse> check_head_guarded(const HttpHeadCheck& check, HttpServerRequest& head);
boost::asio::awaitable<HttpServerResponse> serve_guarded(const HttpRequestHook& serve, HttpServerRequest request);

// The largest request head we read: the request line and header fields of HTTP/1.1, the header
// list of HTTP/2 (each field counted as its name, its value and 32, as SETTINGS_MAX_HEADER_LIST_SIZE
// counts it).
inline constexpr std::size_t kRequestHeadLimit = 64 * 1024;

// How long a refused request's body may go on arriving after the refusal, on either protocol, so
// that the client reads the refusal rather than a failed upload.
inline constexpr std::chrono::milliseconds kRefusedBodyDrainTime{1000};
// What is read and dropped at most, in that time, of what the client still sends once a
// connection is being closed after a refusal.
inline constexpr std::size_t kRefusedBodyDrainBytes = 1024 * 1024;

struct HttpConnectionLimits {
  // A larger request body is answered 413 and ends the connection.
  std::uint64_t body_limit = 16 * 1024 * 1024;
  // From the connection's start (or the end of the previous response) until the whole request
  // head has arrived; a client that trickles its head is dropped.
  std::chrono::milliseconds head_timeout{10'000};
  // Until a request's body has arrived once its head has.
  std::chrono::milliseconds body_timeout{30'000};
  // A kept-alive connection with no request for this long is closed.
  std::chrono::milliseconds idle_timeout{120'000};
};

// A complete response with one content-type header.
HttpServerResponse make_text_response(unsigned status, std::string_view content_type, std::string body);

}  // namespace korvane
