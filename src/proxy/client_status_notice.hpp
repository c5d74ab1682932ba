#pragma once
// Tells the window that the proxy's clients changed, so the count it shows follows the clients
// that come and go instead of waiting for the console to be reopened.
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace korvane {

class ProxyState;

// Sends "proxy-status" (the same picture as a start or stop sends) soon, from a task on
// `executor`. Never waits, and holds the state only inside that task, so a session's end may call
// it while the state is being let go. Changes that come while one is on its way share it.
void announce_client_change(const boost::asio::any_io_executor& executor, std::weak_ptr<ProxyState> proxy);

}  // namespace korvane
