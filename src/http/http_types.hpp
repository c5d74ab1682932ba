#pragma once
// Plain records of the HTTP client: requests, response heads and failures. Free of Asio and curl
// so that any module can name them cheaply.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

enum class HttpMethod { Get, Post, Put, Patch, Delete, Head };
std::string_view http_method_name(HttpMethod method);

struct HttpHeaderField {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeaderField&, const HttpHeaderField&) = default;
};

// Header fields in their order; names are compared without regard to letter case.
// Room made for the fields of a head before they are read: more than most peers send.
inline constexpr std::size_t kTypicalHeaderFields = 16;

class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<HttpHeaderField> fields) : fields_(fields) {}

  void add(std::string name, std::string value);
  // Room for `count` fields, so that filling a head does not move the fields again and again.
  void reserve(std::size_t count) { fields_.reserve(count); }
  // Replaces every field of that name.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  // Appends a space and `more` to the value of the last field (a folded continuation line).
  void extend_last(std::string_view more);
  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<HttpHeaderField>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<HttpHeaderField> fields_;
};

enum class HttpVersionPolicy {
  Default,              // HTTP/2 over TLS when the server offers it, HTTP/1.1 otherwise
  Http1Only,            // HTTP/1.1 everywhere
  Http2PriorKnowledge,  // HTTP/2 without upgrade, also in clear text (h2c)
};

struct HttpRequestOptions {
  // DNS, TCP and TLS together; none leaves curl's own limit of 300 s.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The whole exchange, body included. None for long-lived streams.
  std::optional<std::chrono::milliseconds> total_timeout;
  // No response byte for this long (while the reader keeps up) fails the request.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // More response body than this fails the request.
  std::optional<std::uint64_t> max_body_bytes;
  // Unread body bytes held before the transfer pauses until the reader catches up. curl hands
  // over all the socket holds in one go; a piece for the reader and one held keep a fast
  // server's body reaching a waiting reader piece by piece, and the rest waits in the socket.
  std::size_t buffer_limit = 16 * 1024;
  HttpVersionPolicy version = HttpVersionPolicy::Default;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  HttpRequestOptions options;
};

struct HttpResponseHead {
  int status = 0;
  std::string version;  // "HTTP/1.1", "HTTP/2"
  HttpHeaders headers;  // names as the server sent them
};

enum class HttpErrorKind {
  InvalidRequest,  // refused before anything was sent: a bad header, URL or scheme
  Connect,         // DNS, TCP or TLS failed
  Timeout,         // a connect, total or idle limit passed
  BodyTooLarge,    // more body than the request's limit
  Cancelled,       // cancelled by the caller or the client shut down
  Transfer,        // the exchange failed after the connection was made
  InvalidResponse,  // the server's answer is not readable HTTP (a field too large, a broken chunk)
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transfer;
  std::string message;  // the text shown to the user
};

}  // namespace korvane
