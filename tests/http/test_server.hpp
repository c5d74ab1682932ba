#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 with a port chosen by the system, running on its own
// thread. Each request is recorded and answered by a script: a whole body, or body pieces sent
// one by one (chunked) with optional waits, or no answer at all.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/http_types.hpp"

namespace korvane::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1"
  HttpHeaders headers;
  std::string body;
};

struct ReplyPiece {
  std::string bytes;
  std::function<bool()> send_when;  // polled before the piece is sent; empty sends at once
};

struct ReplyScript {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                 // sent whole when there are no pieces
  std::vector<ReplyPiece> pieces;   // a chunked body, piece by piece
  std::function<bool()> head_when;  // polled before the head is sent
  bool hold_open = false;           // after the pieces, keep the body open until the client leaves
  bool never_answer = false;        // read the request and stay silent until the client leaves
  // Announces the whole body's length but sends only this many of its bytes, then closes.
  std::optional<std::size_t> cut_after;
  // Announces this length in place of the body's own, sends the body (or its cut), then closes.
  std::optional<std::size_t> announced_length;
};

class TestHttpServer {
 public:
  using Handler = std::function<ReplyScript(const RecordedRequest&)>;

  explicit TestHttpServer(Handler handler);
  ~TestHttpServer();

  unsigned short port() const { return port_; }
  std::string url(const std::string& path) const;

  std::vector<RecordedRequest> requests() const;
  // Connections the client closed while a reply was held open or never given.
  int client_departures() const { return departures_.load(); }

 private:
  struct Impl;
  void record(RecordedRequest request);

  Handler handler_;
  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::atomic<int> departures_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 on which nothing listens (bound once, then closed).
unsigned short closed_local_port();

}  // namespace korvane::testing
