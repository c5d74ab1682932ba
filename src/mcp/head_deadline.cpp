#include "mcp/head_deadline.hpp"

namespace korvane {

HeadDeadline::HeadDeadline(boost::asio::ip::tcp::socket& socket, boost::asio::any_io_executor strand)
    : socket_(socket), timer_(std::move(strand)) {}

void HeadDeadline::expires_after(std::chrono::milliseconds limit) {
  if (stopped_) return;
  deadline_ = Clock::now() + limit;
  if (deadline_ < armed_for_) arm();  // no wait pending, or one that ends too late
}

void HeadDeadline::stop() {
  stopped_ = true;
  timer_.cancel();
}

void HeadDeadline::arm() {
  armed_for_ = deadline_;
  const std::uint64_t generation = ++generation_;
  timer_.expires_at(deadline_);  // a wait still pending ends, and sees that it is not the newest
  timer_.async_wait([self = shared_from_this(), generation](boost::system::error_code) {
    if (self->stopped_ || generation != self->generation_) return;
    self->armed_for_ = Clock::time_point::max();
    if (self->deadline_ == Clock::time_point::max()) return;  // no limit now: the next one arms
    if (Clock::now() < self->deadline_) {
      self->arm();
      return;
    }
    boost::system::error_code ignored;
    self->socket_.cancel(ignored);
  });
}

}  // namespace korvane
