#include "updater/download_pace.hpp"

#include <limits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvane {
namespace {

bool sets_a_minimum(const MinimumDownloadRate& rate) {
  return rate.bytes_per_second > 0 && rate.stretch > std::chrono::milliseconds::zero();
}

// What the rate brings in one stretch, rounded up so that any minimum asks for a byte at least.
std::uint64_t bytes_per_stretch(const MinimumDownloadRate& rate) {
  const auto ms = static_cast<std::uint64_t>(rate.stretch.count());
  if (rate.bytes_per_second > std::numeric_limits<std::uint64_t>::max() / ms)
    return std::numeric_limits<std::uint64_t>::max();
  return (rate.bytes_per_second * ms + 999) / 1000;
}

std::string duration_text(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
  return std::to_string(span.count()) + " ms";
}

}  // namespace

std::optional<std::string> too_slow_refusal(const MinimumDownloadRate& rate, std::uint64_t arrived) {
  if (!sets_a_minimum(rate) || arrived >= bytes_per_stretch(rate)) return std::nullopt;
  return "the update download was too slow: " + std::to_string(arrived) + " bytes arrived in " +
         duration_text(rate.stretch) + ", below the minimum of " + std::to_string(rate.bytes_per_second) +
         " bytes a second";
}

boost::asio::awaitable<std::string> DownloadPace::watch() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  if (!sets_a_minimum(rate_)) timer.expires_at(boost::asio::steady_timer::time_point::max());
  std::uint64_t counted = 0;
  for (;;) {
    // Each stretch is timed from the end of the last one as it was observed: a timer that fires
    // late makes a stretch longer, never shorter, so a busy loop is never taken for a slow link.
    if (sets_a_minimum(rate_)) timer.expires_after(rate_.stretch);
    co_await timer.async_wait(boost::asio::use_awaitable);
    const std::uint64_t total = arrived_;
    if (auto refusal = too_slow_refusal(rate_, total - counted)) co_return std::move(*refusal);
    counted = total;
  }
}

}  // namespace korvane
