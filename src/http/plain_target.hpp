#pragma once
// Which requests the client sends itself over clear-text HTTP/1.1 instead of through curl: an
// http:// URL to an address (or localhost) with no proxy in the environment, no credentials in
// the URL and no header that asks for more than a plain exchange. Everything else keeps curl's
// reach (TLS, HTTP/2, proxies, names to resolve).
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "http/http_types.hpp"

namespace korvane::http_detail {

struct PlainTarget {
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;  // tried in order
  std::string origin;                                      // the pool's key: "host:port"
  std::string host_field;                                  // the Host header curl would send
  std::string path;                                        // path and query, as curl normalises them
};

std::optional<PlainTarget> plain_target_of(const HttpRequest& request);

// The head of the request as curl would send it: Host, User-Agent and Accept unless the request
// names them, its own fields in order, and the length of a body.
std::string plain_request_head(const HttpRequest& request, const PlainTarget& target,
                               const std::optional<std::string>& user_agent);

}  // namespace korvane::http_detail
