#pragma once
// The streamable HTTP client transport: every message is POSTed to one endpoint; replies come
// back as JSON, as an event stream, or not at all (202). The server's session id is kept and
// sent back, a standalone GET stream carries server-initiated messages, and a dropped event
// stream is resumed with Last-Event-ID. A reply that is refused or cannot be read fails only its
// own request (as a JSON-RPC error -32603); a 404 for the session, the session's end, does end
// the connection, and so does a server that cannot be reached.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/http_client.hpp"
#include "http/http_types.hpp"
#include "jsonrpc/message_lines.hpp"
#include "jsonrpc/transport.hpp"

namespace korvane {

struct HttpTransportOptions {
  // Waited before resuming a dropped stream when the server sent no "retry".
  std::chrono::milliseconds default_retry{1000};
  // Resumptions of one stream in a row before it is given up.
  int max_resume_attempts = 3;
  // How long the DELETE that ends the session may take on close.
  std::chrono::milliseconds delete_timeout{2000};
  // A reply body or one event longer (or nested deeper) than the child-process transport allows
  // a line fails its request.
  MessageLineLimits limits;
  HttpClientOptions client;
};

// The Authorization of a flow whose tokens change (OAuth). `header` is asked before every
// request. `renew` is asked before each POST, with nothing refused yet (a token past its lifetime
// is renewed then), and once after a 401 that calls the token invalid, with the header that was
// refused and the challenge; true when a new token is in place: the refused POST is then sent
// once more.
class HttpAuthorization {
 public:
  struct Refusal {
    std::string header;
    std::string challenge;
  };
  virtual ~HttpAuthorization() = default;
  virtual std::optional<std::string> header() const = 0;
  virtual boost::asio::awaitable<bool> renew(std::optional<Refusal> refused) = 0;
};

struct HttpTransportConfig {
  std::string url;
  // Sent on every request (the bearer token's Authorization, the custom headers).
  HttpHeaders headers;
  // When set, its header is the Authorization of every request.
  std::shared_ptr<HttpAuthorization> authorization;
  HttpTransportOptions options;
};

// Nothing is sent until the first message is handed to send().
std::shared_ptr<McpTransport> make_http_transport(boost::asio::any_io_executor executor, HttpTransportConfig config);

}  // namespace korvane
