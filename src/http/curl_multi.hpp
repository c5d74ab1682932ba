#pragma once
// The curl multi handle and the Asio waits that drive it: curl names the sockets and the time-out
// it wants watched, and this class arms descriptor waits and one timer on the loop, then calls
// curl_multi_socket_action when they fire. Every member is used on the loop's thread only.
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/http_client.hpp"
#include "runtime/waiter_registry.hpp"

namespace korvane::http_detail {

class CurlMulti : public std::enable_shared_from_this<CurlMulti>, public detail::DroppableWaits {
 public:
  CurlMulti(boost::asio::any_io_executor executor, HttpClientOptions options);
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;
  ~CurlMulti();

  const boost::asio::any_io_executor& executor() const { return executor_; }
  const HttpClientOptions& options() const { return options_; }

  // Starts driving a configured transfer, and with it the request on its way. False when the
  // client is shut down or curl refuses. The transfer may have finished by the time it returns.
  bool add(std::shared_ptr<Transfer> transfer);
  // Stops driving it; curl keeps the connection for reuse when it is clean.
  void remove(CURL* easy);
  // Cancels every transfer; later adds fail.
  void shutdown();
  // As the runtime goes with transfers still running (their tasks and this handle own each
  // other), the same, with no thread left to run the loop.
  void drop_waiters() noexcept override;
  // An easy handle for a new transfer: a used one when there is one, reset to curl's defaults,
  // else a fresh one (null when curl cannot make one). Creating and cleaning up a handle cost as
  // much as a small transfer itself.
  CURL* take_easy();
  // Takes back the handle of a transfer that is no longer driven.
  void give_back(CURL* easy);
  // Has curl tell this multi handle which sockets are connections and when it closes them, so a
  // pooled connection keeps its registration with the reactor between transfers.
  void watch_connections_of(CURL* easy);
  bool is_shut_down() const { return shut_down_; }

 private:
  struct SocketWatch;

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  static int on_socket_options(void* self, curl_socket_t socket, curlsocktype purpose);
  static int on_close_socket(void* self, curl_socket_t socket);
  void forget_socket(curl_socket_t socket);
  void watch_socket(curl_socket_t socket, int what);
  void arm(const std::shared_ptr<SocketWatch>& watch);
  void arm_direction(const std::shared_ptr<SocketWatch>& watch, int direction);
  void act(curl_socket_t socket, int events);
  void collect_finished();

  boost::asio::any_io_executor executor_;
  HttpClientOptions options_;
  CURLM* multi_;
  boost::asio::steady_timer timer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
  // Connection sockets curl has opened and not yet closed. Their watches outlive a transfer:
  // registering a socket with the reactor and setting it non-blocking again for every request on
  // a kept-alive connection cost three system calls.
  std::unordered_set<curl_socket_t> connections_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers_;
  bool shut_down_ = false;
  // While curl_multi_add_handle runs, and whether curl asked in it for its time-out at once.
  bool adding_ = false;
  bool start_due_ = false;
  std::vector<CURL*> spare_easy_;
};

}  // namespace korvane::http_detail
