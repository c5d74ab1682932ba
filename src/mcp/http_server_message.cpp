/*
 * Cuts the query off a request target and builds responses that are not streamed.
 */
#include "mcp/http_server_message.hpp"

namespace korvane {

std::string_view HttpServerRequest::path() const {
  std::string_view uri = target;
  // "/a?b=1" gives "/a"; without a '?', find returns npos and the whole target remains.
  return uri.substr(0, uri.find('?'));
}

HttpServerResponse make_text_response(unsigned status, std::string_view content_type, std::string body) {
  HttpServerResponse response;
  response.status = status;
  response.headers.add("content-type", std::string(content_type));
  response.body = std::move(body);
  return response;
}

}  // namespace korvane
