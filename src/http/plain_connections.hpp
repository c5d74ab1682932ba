#pragma once
// The client's own kept-alive clear-text connections, idle between requests, by origin; and the
// plain transfers in flight, so that shutting the client down can end them. Used on the client's
// strand only.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace korvane::http_detail {

class PlainTransfer;

class PlainConnections {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  // An idle connection to `origin` that the server has not closed, or none.
  std::unique_ptr<Socket> take(const std::string& origin);
  // Keeps a connection whose exchange ended cleanly for the next request to `origin`.
  void give_back(const std::string& origin, std::unique_ptr<Socket> socket);
  void track(const std::shared_ptr<PlainTransfer>& transfer);
  // Closes the idle connections and ends the transfers in flight; later give_backs close.
  void shutdown();

 private:
  static constexpr std::size_t kIdlePerOrigin = 16;
  // Servers keep an idle connection for seconds (Node for five); one idle for less is taken
  // without a look, and the rare one closed all the same is retried on a fresh connection.
  static constexpr std::chrono::seconds kTrustedIdle{2};

  struct Idle {
    std::unique_ptr<Socket> socket;
    std::chrono::steady_clock::time_point since;
  };
  std::map<std::string, std::vector<Idle>, std::less<>> idle_;
  std::vector<std::weak_ptr<PlainTransfer>> in_flight_;
  bool shut_down_ = false;
};

}  // namespace korvane::http_detail
