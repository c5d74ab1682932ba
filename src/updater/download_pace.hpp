#pragma once
// The slowest download the updater waits for. A server (or a path to it) that sends a byte now
// and then never trips the connection's idle limit and could hold a download open for days, so a
// download that brings less than a minimum over a whole stretch is given up.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace korvane {

struct MinimumDownloadRate {
  // Averaged over each stretch, so that a short stall on a slow link is forgiven. Zero in either
  // field sets no minimum.
  std::uint64_t bytes_per_second = 1024;
  std::chrono::milliseconds stretch = std::chrono::seconds(30);
};

// Why a download must stop after a stretch in which `arrived` bytes came, or none.
std::optional<std::string> too_slow_refusal(const MinimumDownloadRate& rate, std::uint64_t arrived);

// Counts a download's bytes and checks them stretch after stretch from the request on, so that a
// response head that never comes is given up as well. The download and the watch are raced on
// the loop.
class DownloadPace {
 public:
  explicit DownloadPace(MinimumDownloadRate rate) : rate_(rate) {}

  void count(std::uint64_t bytes) { arrived_ += bytes; }
  // Completes with the refusal once a stretch brings too little; otherwise it waits until it is
  // cancelled (it throws then, as a cancelled timer does).
  boost::asio::awaitable<std::string> watch();

 private:
  MinimumDownloadRate rate_;
  std::uint64_t arrived_ = 0;
};

}  // namespace korvane
