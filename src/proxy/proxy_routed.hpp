#pragma once
// The requests that name one item of one server: tools/call and prompts/get, routed by their
// "{slug}__{name}" name on the aggregate endpoint, and the resource requests, routed to the
// first live server that lists the URI. On a per-server endpoint everything goes unchanged to
// the endpoint's server. Only tools/call watches the client's cancellation.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "proxy/proxy_endpoint.hpp"
#include "proxy/upstream.hpp"

namespace korvane {

inline constexpr std::string_view kDownstreamCancelReason = "cancelled by downstream client";
inline constexpr std::string_view kDownstreamCancelledMessage = "request cancelled by downstream client";

// The route whose slug begins the name and the name the server knows, or -32602
// "unknown {kind} '{name}': expected '{slug}__{{kind}}'".
std::expected<PrefixedTarget, JsonRpcError> resolve_prefixed_name(const HandlerEndpoint& endpoint, std::string_view kind,
                                                                  std::string_view name);

// The first live server, in route order, whose complete resource list holds the URI byte for
// byte; servers whose listing fails are passed over. Nothing is cached.
boost::asio::awaitable<std::optional<AggregateUpstream>> find_resource_owner(const HandlerEndpoint& endpoint,
                                                                            std::string uri);

// The members that tools/call and prompts/get carry; each is checked before anything is recorded.
boost::asio::awaitable<ProxyAnswer> answer_tool_call(const HandlerEndpoint& endpoint, const DownstreamRequest& request,
                                                     Json params);
boost::asio::awaitable<ProxyAnswer> answer_prompt_get(const HandlerEndpoint& endpoint, const DownstreamRequest& request,
                                                      Json params);
// "resources/read", "resources/subscribe" or "resources/unsubscribe".
boost::asio::awaitable<ProxyAnswer> answer_resource_request(const HandlerEndpoint& endpoint,
                                                            const DownstreamRequest& request, std::string method,
                                                            Json params);

}  // namespace korvane
