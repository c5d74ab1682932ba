/*
 * Turns the configured servers into routes, compares two such tables, and resolves a slug, a
 * server id or a prefixed name to a route. Servers and slugs are paired by position, so their
 * order must match. The lookups take the table by value and move the match out of it, so a caller
 * that passes a temporary snapshot pays for no further copy of the route.
 */
#include "proxy/route_table.hpp"

#include <algorithm>

#include "proxy/slug.hpp"

namespace korvane {

// Whatever is not StdioTransport counts as HTTP, so a further alternative in TransportConfig would
// be labelled "http" until it is told apart here.
std::string_view transport_label(const TransportConfig& transport) {
  return std::holds_alternative<StdioTransport>(transport) ? kTransportLabelStdio : kTransportLabelHttp;
}

std::vector<ProxyRoute> collect_proxy_routes(std::span<const ServerConfig> servers, std::span<const std::string> slugs,
                                             std::span<const std::string> connected_ids) {
  // Keeps both index reads in range: three servers with two slugs give two routes, and the third
  // server gets none.
  const std::size_t count = std::min(servers.size(), slugs.size());
  std::vector<ProxyRoute> routes;
  routes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ServerConfig& server = servers[i];
    const bool connected = std::ranges::find(connected_ids, server.id) != connected_ids.end();
    routes.push_back(ProxyRoute{
        .server_id = server.id,
        .name = server.name,
        .slug = slugs[i],
        .transport_label = std::string(transport_label(server.transport)),
        .status = std::string(connected ? kRouteConnected : kRouteDisconnected),
    });
  }
  return routes;
}

std::vector<ProxyRoute> build_endpoint_table(std::span<const ServerConfig> servers,
                                             std::span<const std::string> connected_ids) {
  std::vector<std::string> names;
  names.reserve(servers.size());
  for (const auto& server : servers) names.push_back(server.name);
  const auto slugs = assign_unique_slugs(names);
  return collect_proxy_routes(servers, slugs, connected_ids);
}

RenamedLists lists_renamed_between(std::span<const ProxyRoute> before, std::span<const ProxyRoute> after) {
  // The pointer leads into the table passed in, which spares a copy of the slug; null means the
  // server is not in that table.
  const auto slug_in = [](std::span<const ProxyRoute> table, const std::string& server_id) -> const std::string* {
    auto it = std::ranges::find(table, server_id, &ProxyRoute::server_id);
    return it == table.end() ? nullptr : &it->slug;
  };
  RenamedLists renamed;
  // Both directions are needed. With A alone before and A and B after, the first pass finds A
  // unchanged and reports nothing; the second misses B in the old table and sets both flags. If B
  // is in both tables and only its slug differs, `prefixed` alone is set.
  for (const auto& [table, other] : {std::pair{before, after}, std::pair{after, before}}) {
    for (const ProxyRoute& route : table) {
      const std::string* slug = slug_in(other, route.server_id);
      if (!slug) {
        renamed.prefixed = renamed.resources = true;
      } else if (*slug != route.slug) {
        renamed.prefixed = true;
      }
    }
  }
  return renamed;
}

std::optional<ProxyRoute> find_route_by_slug(std::vector<ProxyRoute> routes, std::string_view slug) {
  auto it = std::ranges::find(routes, slug, &ProxyRoute::slug);
  if (it == routes.end()) return std::nullopt;
  return std::move(*it);
}

std::optional<ProxyRoute> find_route_by_server_id(std::vector<ProxyRoute> routes, std::string_view server_id) {
  auto it = std::ranges::find(routes, server_id, &ProxyRoute::server_id);
  if (it == routes.end()) return std::nullopt;
  return std::move(*it);
}

std::string prefixed_name(std::string_view slug, std::string_view name) {
  std::string out;
  out.reserve(slug.size() + kSlugSeparator.size() + name.size());
  out.append(slug).append(kSlugSeparator).append(name);
  return out;
}

// Both views point into the caller's text, which must outlive them. The first separator splits, so
// "git__a__b" gives "git" and "a__b", and a slug that itself held "__" would not be found by its
// prefixed names.
std::optional<std::pair<std::string_view, std::string_view>> split_prefixed_name(std::string_view prefixed) {
  const auto at = prefixed.find(kSlugSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{prefixed.substr(0, at), prefixed.substr(at + kSlugSeparator.size())};
}

std::optional<PrefixedTarget> find_route_by_prefixed_name(std::vector<ProxyRoute> routes, std::string_view prefixed) {
  const auto parts = split_prefixed_name(prefixed);
  if (!parts) return std::nullopt;
  auto route = find_route_by_slug(std::move(routes), parts->first);
  if (!route) return std::nullopt;
  // The name is copied into a string of its own, so the target stays valid after the text behind
  // `prefixed` is gone.
  return PrefixedTarget{std::move(*route), std::string(parts->second)};
}

}  // namespace korvane
