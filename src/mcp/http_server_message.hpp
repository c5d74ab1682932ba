#pragma once
// The requests and responses of our HTTP server side, free of Beast so that the proxy's hook and
// the MCP service can be written and tested without sockets.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/http_types.hpp"

namespace korvane {

struct HttpServerRequest {
  std::string method;  // as sent: "GET", "POST", ...
  std::string target;  // the request URI as sent, query included
  HttpHeaders headers;
  std::string body;

  // The target without its query.
  std::string_view path() const;
};

// The body of a response that is written while it is produced (an event stream). The server
// drops it when the response is complete or the client has gone, whichever comes first.
class ResponseBodyStream {
 public:
  virtual ~ResponseBodyStream() = default;
  // The next piece of the body; none once the body is complete.
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
};

struct HttpServerResponse {
  unsigned status = 200;
  HttpHeaders headers;
  std::string body;
  // When set, the body above is ignored and the response is streamed from it instead.
  std::shared_ptr<ResponseBodyStream> stream;
};

// A complete response with one content-type header.
HttpServerResponse make_text_response(unsigned status, std::string_view content_type, std::string body);

}  // namespace korvane
