#include "proxy/status_notice.hpp"

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "proxy/proxy_state.hpp"
#include "runtime/spawn.hpp"

namespace korvane {
namespace {

boost::asio::awaitable<void> send_status_notice(std::weak_ptr<ProxyState> weak) {
  {
    auto state = weak.lock();
    if (!state || std::exchange(state->status_notice_pending, true)) co_return;  // the one on its way tells it
  }
  // One turn of the loop, so that the changes of a burst (a stop that ends every session) share it.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  auto state = weak.lock();
  if (!state) co_return;
  // Cleared before the status is read, so a change after this point gets an event of its own.
  state->status_notice_pending = false;
  const bool running = co_await is_proxy_running(*state);
  const ProxyAddress address = get_proxy_address_or_default(*state);
  send_proxy_event(*state, ProxyStatusEvent{address.host, address.port, running});
}

}  // namespace

void announce_proxy_change(const boost::asio::any_io_executor& executor, std::weak_ptr<ProxyState> proxy) {
  if (proxy.expired()) return;
  spawn_detached(executor, send_status_notice(std::move(proxy)), "announce a change of the proxy");
}

}  // namespace korvane
