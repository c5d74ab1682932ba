#pragma once
// The request hook of the proxy's HTTP server: the bearer check, the mapping of the path to an
// endpoint, the recorded refusals, and the hand-over of every other request, untouched, to the
// endpoint's MCP service.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http_server/http_server_message.hpp"
#include "mcp_server/streamable_http_server.hpp"
#include "proxy/listener_context.hpp"
#include "proxy/proxy_flow.hpp"

namespace korvane {

class ProxyState;

inline constexpr std::string_view kUnauthorizedBody = R"({"error":"unauthorized"})";
inline constexpr std::string_view kUnknownEndpointBody = R"({"error":"unknown endpoint"})";
// A request that this process's own HTTP client sent: a server configured with the proxy's own
// address, whose every call would come back here again.
inline constexpr std::uint16_t kLoopDetectedStatus = 508;
inline constexpr std::string_view kLoopDetectedBody =
    R"({"error":"loop detected: this address is this program's own proxy, which cannot be one of its servers"})";

struct EndpointTarget {
  enum class Kind { Aggregate, Server, Unknown };
  Kind kind = Kind::Unknown;
  std::string server_id;  // for Server

  bool operator==(const EndpointTarget&) const = default;
};

// Never fails: every outcome is a response. `peer` is the connection's peer text. A request
// that check_proxy_head() passed is served as it decided; any other is checked first.
boost::asio::awaitable<HttpServerResponse> handle_proxy_http(std::shared_ptr<ListenerContext> context, std::string peer,
                                                             HttpServerRequest request);

// The checks that need only the request's head (the bearer token, the path and the endpoint
// service's own head checks), with their recorded refusals; none when the request may go on,
// and then the endpoint and what its service read of the head are left in the head's
// `head_decision` for handle_proxy_http. The connection runs it before it reads the body.
std::optional<HttpServerResponse> check_proxy_head(ListenerContext& context, const std::string& peer,
                                                   HttpServerRequest& head);

// True when the first Authorization header, as sent, is exactly "Bearer " and the live token
// (compared in constant time); false without a live token.
bool check_proxy_bearer(const ProxyState& proxy, const HttpHeaders& headers_as_sent);

// "/mcp" and "/mcp/" are the aggregate endpoint; "/mcp/<slug>" the server of that route.
EndpointTarget resolve_endpoint(const ProxyState& proxy, std::string_view path);

// The slug a path names after "/mcp/" (one final "/" dropped, percent-decoded, read as UTF-8);
// empty when there is none or it holds a "/".
std::string parse_proxy_path(std::string_view path);

ProxyFlowDetail new_rejected_flow(std::string_view path, std::string label, std::string peer, std::uint16_t status,
                                  std::string_view body);

HttpServerResponse make_json_response(unsigned status, std::string_view body);

// The endpoint's service, made on first use; the copy shares the cached one's sessions.
StreamableHttpService get_endpoint_service(ListenerContext& context, const EndpointTarget& target);

}  // namespace korvane
