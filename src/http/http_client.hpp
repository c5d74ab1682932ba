#pragma once
// Asynchronous HTTP client: libcurl's multi interface driven from an Asio executor, one shared
// connection pool, no thread per request. Every operation is an awaitable that honours Asio
// cancellation: a cancelled operation ends its transfer at once. The operations are awaited on
// tasks of the loop the client was made with; a client or a response may be dropped anywhere.
//
//   HttpClient client(executor);
//   auto response = co_await client.send(request);          // completes once the head arrives
//   while (auto chunk = co_await response->next_chunk()) {   // body pieces as they arrive
//     if (!*chunk) break;                                     // end of body
//   }
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/http_types.hpp"

namespace korvane {

namespace http_detail {
class CurlMulti;
class Transfer;
}  // namespace http_detail

struct HttpClientOptions {
  // Trust store in place of the system one (PEM file), for private deployments and tests.
  // Certificates are always verified.
  std::optional<std::string> ca_file;
  std::optional<std::string> user_agent;
  // Every request carries this process's loop marker (http/loop_marker.hpp). Off only for a
  // client that stands in for another program, as a test's does when it calls our own proxy.
  bool send_loop_marker = true;
};

// A response whose head has arrived and whose body is still streaming. Destroying it (or calling
// cancel) ends an unfinished transfer. Move-only.
class HttpResponse {
 public:
  HttpResponse() = default;  // an empty response with no transfer behind it
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const { return head_.status; }
  const std::string& http_version() const { return head_.version; }
  const HttpHeaders& headers() const { return head_.headers; }
  std::optional<std::string_view> header(std::string_view name) const { return head_.headers.get(name); }
  const HttpResponseHead& head() const { return head_; }

  // The body bytes that arrived since the last call, waiting for some when none are buffered;
  // no value at the end of the body. A failure after the last bytes is reported once they have
  // been handed out. At most one call may be pending.
  boost::asio::awaitable<std::expected<std::optional<std::string>, HttpError>> next_chunk();

  // The rest of the body; more than `limit` bytes end the transfer with a BodyTooLarge error.
  boost::asio::awaitable<std::expected<std::string, HttpError>> read_body(std::size_t limit);

  // At most the first `limit` bytes of the rest of the body; a longer body is cut there and its
  // transfer ended, as for an error page whose start is all that is shown.
  boost::asio::awaitable<std::expected<std::string, HttpError>> read_start(std::size_t limit);

  // Ends the transfer now; a pending or later next_chunk fails with a Cancelled error.
  void cancel();

 private:
  friend class http_detail::Transfer;
  HttpResponse(HttpResponseHead head, std::shared_ptr<http_detail::Transfer> transfer);

  // What a body longer than the limit gets: refused with a BodyTooLarge error, or cut there.
  enum class Overflow { Refuse, Cut };
  boost::asio::awaitable<std::expected<std::string, HttpError>> read_up_to(std::size_t limit, Overflow overflow);

  HttpResponseHead head_;
  std::shared_ptr<http_detail::Transfer> transfer_;
};

// A whole response, body included.
struct HttpReply {
  HttpResponseHead head;
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(boost::asio::any_io_executor executor, HttpClientOptions options = {});
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Ends every unfinished transfer; their pending operations fail with a Cancelled error.
  ~HttpClient();

  // Sends the request and completes when the final response head has arrived, whatever its
  // status. Redirects are not followed: a 3xx comes back as it is. Headers that are not valid
  // HTTP fail the request before anything is sent. Proxies come from the environment
  // (http_proxy, https_proxy, all_proxy, no_proxy), as curl reads them.
  boost::asio::awaitable<std::expected<HttpResponse, HttpError>> send(HttpRequest request);

  // send followed by read_body, with the request's max_body_bytes (or no limit).
  boost::asio::awaitable<std::expected<HttpReply, HttpError>> fetch(HttpRequest request);

 private:
  std::shared_ptr<http_detail::CurlMulti> multi_;
};

}  // namespace korvane
