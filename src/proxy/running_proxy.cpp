/*
 * Pairs the slot's pointer with the guard that protects it.
 */
#include "proxy/running_proxy.hpp"

#include "proxy/short_lock.hpp"

namespace korvane {

RunningSlot::RunningSlot(boost::asio::any_io_executor executor) : mutex_(std::move(executor)) {}

boost::asio::awaitable<RunningSlot::Access> RunningSlot::lock() {
  // Checked before the co_await, because the count belongs to the thread that runs here.
  if (detail::short_lock_held_here()) detail::note_nested_short_lock();
  auto guard = co_await mutex_.lock();
  if (!guard) co_return Access{};
  co_return Access{std::move(guard), &slot_};
}

}  // namespace korvane
