#include "http/plain_target.hpp"

#include <cstdlib>
#include <memory>

#include <curl/curl.h>

#include <boost/beast/core/string.hpp>

namespace korvane::http_detail {
namespace {

namespace ip = boost::asio::ip;

struct UrlHandle {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// A part of the URL, or none when it has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  CurlText value;
  if (curl_url_get(url, part, &value.text, flags) != CURLUE_OK || value.text == nullptr) return std::nullopt;
  return std::string(value.text);
}

bool names_set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// curl reads http_proxy (in lower case only, for http://), then all_proxy in either case.
bool proxy_in_environment() { return names_set("http_proxy") || names_set("all_proxy") || names_set("ALL_PROXY"); }

// Addresses to try for the URL's host: the address it is, or both loopbacks for localhost (which
// curl, too, answers without asking a resolver). None for a name that needs resolving.
std::optional<std::vector<ip::address>> addresses_of(std::string host) {
  if (boost::beast::iequals(host, "localhost")) {
    return std::vector<ip::address>{ip::address_v6::loopback(), ip::address_v4::loopback()};
  }
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.find('%') != std::string::npos) return std::nullopt;  // a scoped address: curl's to handle
  boost::system::error_code error;
  const auto address = ip::make_address(host, error);
  if (error) return std::nullopt;
  return std::vector<ip::address>{address};
}

// Headers whose meaning the plain exchange does not carry out.
bool asks_for_more(const HttpHeaders& headers) {
  return headers.contains("Expect") || headers.contains("Transfer-Encoding") || headers.contains("Content-Length");
}

// The target of a URL curl reads as http:// to an address, or none.
std::optional<PlainTarget> parse_plain_url(const std::string& text) {
  std::unique_ptr<CURLU, UrlHandle> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme || *scheme != "http") return std::nullopt;
  if (url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD)) return std::nullopt;
  const auto host = url_part(url.get(), CURLUPART_HOST);
  const auto port_text = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || !port_text) return std::nullopt;
  const auto addresses = addresses_of(*host);
  if (!addresses) return std::nullopt;
  const long port = std::strtol(port_text->c_str(), nullptr, 10);
  if (port <= 0 || port > 65535) return std::nullopt;

  PlainTarget target;
  for (const auto& address : *addresses) target.endpoints.emplace_back(address, static_cast<unsigned short>(port));
  target.origin = *host;
  target.origin += ':';
  target.origin += *port_text;
  target.host_field = port == 80 ? *host : target.origin;
  auto path = url_part(url.get(), CURLUPART_PATH);
  target.path = path && !path->empty() ? std::move(*path) : std::string(1, '/');
  if (auto query = url_part(url.get(), CURLUPART_QUERY)) {
    target.path += '?';
    target.path += *query;
  }
  return target;
}

}  // namespace

std::optional<PlainTarget> plain_target_of(const HttpRequest& request) {
  if (request.options.version == HttpVersionPolicy::Http2PriorKnowledge) return std::nullopt;
  if (asks_for_more(request.headers) || proxy_in_environment()) return std::nullopt;
  // A connection posts to one URL again and again; reading it costs more than the rest.
  thread_local std::string last_url;
  thread_local std::optional<PlainTarget> last_target;
  if (request.url != last_url) {
    last_target = parse_plain_url(request.url);
    last_url = request.url;
  }
  return last_target;
}

std::string plain_request_head(const HttpRequest& request, const PlainTarget& target,
                               const std::optional<std::string>& user_agent) {
  const HttpHeaders& headers = request.headers;
  std::string head;
  head.reserve(256);
  head += http_method_name(request.method);
  head += ' ';
  head += target.path;
  head += " HTTP/1.1\r\n";
  const auto add = [&head](std::string_view name, std::string_view value) {
    head += name;
    head += value.empty() ? ":" : ": ";
    head += value;
    head += "\r\n";
  };
  if (!headers.contains("Host")) add("Host", target.host_field);
  if (user_agent && !headers.contains("User-Agent")) add("User-Agent", *user_agent);
  if (!headers.contains("Accept")) add("Accept", "*/*");
  for (const auto& field : headers.fields()) add(field.name, field.value);
  if (request.body || request.method == HttpMethod::Post) {
    add("Content-Length", std::to_string(request.body ? request.body->size() : 0));
  }
  head += "\r\n";
  return head;
}

}  // namespace korvane::http_detail
