#pragma once
// Tells the window that what the proxy's status shows changed outside a start or stop (a client
// came or went, the configured servers and so the endpoints changed), so the console follows it
// instead of waiting to be reopened.
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace korvane {

class ProxyState;

// Sends "proxy-status" (the same picture as a start or stop sends) soon, from a task on
// `executor`. Never waits, and holds the state only inside that task, so a session's end may call
// it while the state is being let go. Changes that come while one is on its way share it.
void announce_proxy_change(const boost::asio::any_io_executor& executor, std::weak_ptr<ProxyState> proxy);

}  // namespace korvane
