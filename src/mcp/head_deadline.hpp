#pragma once
// The time limit for a request head, kept on one timer for the whole connection. Beast's stream
// sets its timer before every read and cancels it after, and each cancelled wait costs a turn
// of the event loop; here a limit that ends later than the pending wait only moves a number,
// and the timer, when it fires before the limit, waits again for the limit as it stands then.
// Used on the connection's strand only; stop() before the socket goes.
#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace korvane {

class HeadDeadline : public std::enable_shared_from_this<HeadDeadline> {
 public:
  // `strand` is the connection's: the timer's handler runs there.
  HeadDeadline(boost::asio::ip::tcp::socket& socket, boost::asio::any_io_executor strand);

  // From now; once it passes, the socket's pending operations are cancelled.
  void expires_after(std::chrono::milliseconds limit);
  void expires_never() { deadline_ = Clock::time_point::max(); }
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  void arm();

  boost::asio::ip::tcp::socket& socket_;
  boost::asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_for_ = Clock::time_point::max();  // the end of the pending wait; max: none
  std::uint64_t generation_ = 0;                             // of the pending wait
  bool stopped_ = false;
};

}  // namespace korvane
