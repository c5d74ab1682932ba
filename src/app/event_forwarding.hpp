#pragma once
// Turns the items of the MCP client side and of the proxy into window events.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mcp/events.hpp"
#include "proxy/proxy_event.hpp"
#include "runtime/channel.hpp"
#include "shell/app_handle.hpp"

namespace korvane {

struct WindowEvent {
  std::string name;
  std::string payload_json;
};

// Payload members in ascending key order; absent optional members left out.
WindowEvent window_event_for(const McpEvent& event);
// "proxy-flow" carries the flow record in its own member order; "proxy-status" is sorted.
WindowEvent window_event_for(const ProxyEvent& event);

// Run until every sender of the channel is gone; an emit failure is ignored.
boost::asio::awaitable<void> forward_server_events(AppHandlePtr app, ChannelReceiver<McpEvent> events);
boost::asio::awaitable<void> forward_proxy_events(AppHandlePtr app, ChannelReceiver<ProxyEvent> events);

}  // namespace korvane
