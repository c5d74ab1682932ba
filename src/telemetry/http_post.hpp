#pragma once
// Fire-and-forget HTTP POSTs for telemetry: a send never blocks its caller, never fails it,
// and never hangs, whatever the network does.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

struct HttpPost {
  std::string url;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Bounds the connect and the whole exchange.
  std::chrono::milliseconds timeout{10'000};
};

class HttpPostSender {
 public:
  virtual ~HttpPostSender() = default;
  // Queues the request and returns at once; its response and any failure are dropped.
  virtual void post(HttpPost request) = 0;
};

struct BackgroundSenderOptions {
  // Requests waiting beyond this many are dropped.
  std::size_t queue_capacity = 256;
  // How long destruction keeps sending what is still queued before dropping the rest.
  std::chrono::milliseconds drain_time{2'000};
};

// libcurl's easy interface on one worker thread of its own; TLS is verified against the
// system's trust store and only http and https are spoken.
std::shared_ptr<HttpPostSender> make_background_http_sender(BackgroundSenderOptions options = {});

}  // namespace korvane
