#pragma once
// The tests' stand-in for the browser of a sign-in: plain HTTP/1.0 GETs (so no body comes
// chunked) to loopback addresses, one connection each, redirects followed by hand.
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace korvane::test {

struct BrowserPage {
  int status = 0;  // 0: no connection or no answer
  std::optional<std::string> location;
  std::string body;
};

// GET of an "http://host:port/path?query" address.
inline BrowserPage browser_get(const std::string& url) {
  namespace asio = boost::asio;
  BrowserPage page;
  const std::string rest = url.substr(url.find("://") + 3);
  const auto slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  const std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
  const auto colon = authority.rfind(':');
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({asio::ip::make_address(authority.substr(0, colon), error),
                  static_cast<unsigned short>(std::stoi(authority.substr(colon + 1)))},
                 error);
  if (error) return page;
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n";
  asio::write(socket, asio::buffer(request), error);
  std::string response;
  asio::read(socket, asio::dynamic_buffer(response), error);
  const auto head_end = response.find("\r\n\r\n");
  if (response.size() < 12 || head_end == std::string::npos) return page;
  page.status = std::stoi(response.substr(9, 3));
  page.body = response.substr(head_end + 4);
  const std::string head = response.substr(0, head_end);
  for (const std::string name : {"\r\nLocation: ", "\r\nlocation: "}) {
    if (auto at = head.find(name); at != std::string::npos) {
      const auto start = at + name.size();
      page.location = head.substr(start, head.find("\r\n", start) - start);
    }
  }
  return page;
}

// The address the authorization server sends the browser back to (its "Location").
inline std::string redirect_of(const std::string& auth_url) { return browser_get(auth_url).location.value_or(""); }

}  // namespace korvane::test
