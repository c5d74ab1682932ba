#pragma once
// A byte relay on 127.0.0.1: every connection it accepts is joined to a new connection to the
// upstream port, and bytes are passed on both ways as they come, on one thread that sleeps in
// epoll between them. It reads nothing of what it passes, so what it adds to a call is what a
// process in the path that sleeps between reads adds on this machine: two more wake-ups and a
// read and a write each way.
#include <thread>

namespace korvane::bench {

class ByteRelay {
 public:
  explicit ByteRelay(int upstream_port);
  ~ByteRelay();
  ByteRelay(const ByteRelay&) = delete;
  ByteRelay& operator=(const ByteRelay&) = delete;

  // The port it listens on; 0 when it could not start.
  int port() const { return port_; }

 private:
  void run();

  int upstream_port_;
  int port_ = 0;
  int listener_ = -1;
  int poller_ = -1;
  int stop_ = -1;  // an eventfd that ends the thread
  std::thread thread_;
};

}  // namespace korvane::bench
