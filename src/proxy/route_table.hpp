#pragma once
// The proxy's route table: which configured servers it exposes and under which slug.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/server_config.hpp"

namespace korvane {

inline constexpr std::string_view kRouteConnected = "connected";
inline constexpr std::string_view kRouteDisconnected = "disconnected";
inline constexpr std::string_view kTransportLabelStdio = "stdio";
inline constexpr std::string_view kTransportLabelHttp = "http";
// Joins a server's slug and one of its tool or prompt names on the aggregate endpoint.
inline constexpr std::string_view kSlugSeparator = "__";

struct ProxyRoute {
  std::string server_id;
  std::string name;
  std::string slug;             // unique within the table
  std::string transport_label;  // "stdio" or "http"
  std::string status;           // "connected" or "disconnected"

  bool operator==(const ProxyRoute&) const = default;
};

// "stdio" for a child process, "http" for streamable HTTP whatever its authentication.
std::string_view transport_label(const TransportConfig& transport);

// One route per server with its slug, in order; the shorter of the two lists ends the table. A
// server is "connected" when its id is byte-equal to one of `connected_ids`.
std::vector<ProxyRoute> collect_proxy_routes(std::span<const ServerConfig> servers, std::span<const std::string> slugs,
                                             std::span<const std::string> connected_ids);

// The table for the configured servers, in list order, with unique slugs from their names.
std::vector<ProxyRoute> build_endpoint_table(std::span<const ServerConfig> servers,
                                             std::span<const std::string> connected_ids);

// Which lists of the aggregate endpoint a new table renames for the clients that listed them:
// a server's slug prefixes its tools and prompts, so a slug that changed (a server renamed, or
// one before it deleted, which moves the suffixes of those after it) renames both; a server that
// joins or leaves also brings or takes its resources. Order, names and statuses alone rename
// nothing.
struct RenamedLists {
  bool prefixed = false;  // tools and prompts
  bool resources = false;
  bool operator==(const RenamedLists&) const = default;
};
RenamedLists lists_renamed_between(std::span<const ProxyRoute> before, std::span<const ProxyRoute> after);

// Exact, case-sensitive lookups; the first match wins.
std::optional<ProxyRoute> find_route_by_slug(std::vector<ProxyRoute> routes, std::string_view slug);
std::optional<ProxyRoute> find_route_by_server_id(std::vector<ProxyRoute> routes, std::string_view server_id);

// "{slug}__{name}" as the aggregate endpoint lists a server's tool or prompt.
std::string prefixed_name(std::string_view slug, std::string_view name);

// The slug before the first "__" and the name after it (possibly empty, possibly holding more
// "__"); none when the text holds no "__".
std::optional<std::pair<std::string_view, std::string_view>> split_prefixed_name(std::string_view prefixed);

struct PrefixedTarget {
  ProxyRoute route;
  std::string name;  // the name as the owning server knows it
};

// The route whose slug begins the prefixed name, with the rest of the name; none when the name
// has no "__" or no route has that slug.
std::optional<PrefixedTarget> find_route_by_prefixed_name(std::vector<ProxyRoute> routes, std::string_view prefixed);

}  // namespace korvane
