#pragma once
// The four list requests through the proxy: every live server's complete list merged in route
// order on the aggregate endpoint (tool and prompt names prefixed with the server's slug), the
// one server's complete list unchanged on a per-server endpoint. Always a single final page.
#include <expected>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "proxy/proxy_endpoint.hpp"
#include "proxy/upstream.hpp"

namespace korvane {

struct ListKind {
  std::string_view method;  // also the flow's label
  std::string_view items;   // the member of the result that holds the items
  ResultKind result;
  bool prefixed;            // names carry the slug on the aggregate endpoint
};

inline constexpr ListKind kListTools{"tools/list", "tools", ResultKind::ListTools, true};
inline constexpr ListKind kListPrompts{"prompts/list", "prompts", ResultKind::ListPrompts, true};
inline constexpr ListKind kListResources{"resources/list", "resources", ResultKind::ListResources, false};
inline constexpr ListKind kListResourceTemplates{"resources/templates/list", "resourceTemplates",
                                                 ResultKind::ListResourceTemplates, false};

// The server's complete list of the kind: the first page without a cursor, then each next
// cursor until a page has none (or repeats one it already sent). Any failed page fails it all.
boost::asio::awaitable<std::expected<std::vector<Json>, UpstreamError>> list_upstream_items(PeerHandle peer,
                                                                                            ListKind kind);

// Appends the server's items to the merged list, each named "{slug}__{name}".
void prefix_aggregate_items(std::vector<Json>& merged, std::vector<Json> items, std::string_view slug);

// The answer to a list request; its flow is recorded before it returns.
boost::asio::awaitable<ProxyAnswer> answer_list_request(const HandlerEndpoint& endpoint, const DownstreamRequest& request,
                                                        ListKind kind, Json params);

}  // namespace korvane
