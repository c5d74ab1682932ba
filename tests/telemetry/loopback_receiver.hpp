/*
 * A background thread accepts connections one after another, reads a single request from each,
 * answers it and closes the connection. Finished requests go into a list under a mutex, and
 * wait_for blocks on a condition variable until enough have arrived. The port is known as soon as
 * the constructor returns, and the destructor ends the thread.
 */
#pragma once
// A tiny HTTP/1.1 receiver on 127.0.0.1 with a port chosen by the system: it answers every
// request with 200 and records what came in, for tests of what leaves the program.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane::testing {

// A listening socket on 127.0.0.1 at a port the system picks, which it writes to `port`.
inline int listen_on_loopback(int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the system for a free one, which can be read back with getsockname only
  // after bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 16);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  // The caller owns the socket and has to close it.
  return listener;
}

struct ReceivedRequest {
  std::string method;
  std::string path;
  // A header sent twice keeps its last value.
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class LoopbackReceiver {
 public:
  LoopbackReceiver() {
    // The socket must be listening before the thread starts, since accept_loop uses it at once.
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { accept_loop(); });
  }

  // On Linux, shutting down a listening socket makes a blocked accept fail, which ends
  // accept_loop. The join also waits for a request still being served.
  ~LoopbackReceiver() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits until `count` requests arrived (or the time is up) and returns all so far.
  std::vector<ReceivedRequest> wait_for(std::size_t count,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The count covers everything since construction, not since the last call. When time runs out
    // the copy holds fewer requests, so callers should check its size.
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
    return requests_;
  }

 private:
  void accept_loop() {
    while (true) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      serve(client);
      ::close(client);
    }
  }

  void serve(int client) {
    std::string data;
    char buffer[4096];
    std::size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
      const auto got = ::recv(client, buffer, sizeof buffer, 0);
      // A peer that closes before the blank line leaves no record.
      if (got <= 0) return;
      data.append(buffer, static_cast<std::size_t>(got));
      header_end = data.find("\r\n\r\n");
    }
    ReceivedRequest request;
    std::size_t line_end = data.find("\r\n");
    const std::string request_line = data.substr(0, line_end);
    const auto first_blank = request_line.find(' ');
    request.method = request_line.substr(0, first_blank);
    // The path lies between the first and the last blank, query included: in "POST /batch
    // HTTP/1.1" they are at 4 and 11, which gives the 6 characters "/batch".
    request.path = request_line.substr(first_blank + 1, request_line.rfind(' ') - first_blank - 1);
    for (std::size_t at = line_end + 2; at < header_end;) {
      const std::size_t end = data.find("\r\n", at);
      const std::string line = data.substr(at, end - at);
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      at = end + 2;
    }
    const std::size_t length = std::stoul(request.headers.count("content-length") ? request.headers["content-length"] : "0");
    // Part of the body may have come along with the headers, so reading goes on only for what
    // Content-Length still lacks. If the peer stops early, the shorter body is recorded.
    request.body = data.substr(header_end + 4);
    while (request.body.size() < length) {
      const auto got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.body.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    {
      // The reply has already gone out, so a client can be done before its request is in the list;
      // wait_for bridges that gap.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    arrived_.notify_all();
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace korvane::testing
