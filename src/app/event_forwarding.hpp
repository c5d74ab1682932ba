#pragma once
// Turns the items of the MCP client side and of the proxy into window events.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mcp_client/events.hpp"
#include "proxy/proxy_event.hpp"
#include "runtime/channel.hpp"
#include "window_api/app_handle.hpp"
#include "shell/window_event.hpp"

namespace korvane {

// Payload members in ascending key order; absent optional members left out. Progress (per server
// and token), health (per server) and catalog changes (per server and kind) carry a latest key:
// only the newest says what the window shows.
WindowEvent window_event_for(const McpEvent& event);
// "proxy-flow" carries the flow record in its own member order; "proxy-status" is sorted and,
// since the window reloads the proxy's status on it, keyed too.
WindowEvent window_event_for(const ProxyEvent& event);

// Run until every sender of the channel is gone; an emit failure is ignored. Statuses and flows
// each reach the window; keyed events go out as the newest of their key.
boost::asio::awaitable<void> forward_server_events(AppHandlePtr app, ChannelReceiver<McpEvent> events);
boost::asio::awaitable<void> forward_proxy_events(AppHandlePtr app, ChannelReceiver<ProxyEvent> events);

}  // namespace korvane
