/*
 * Pins down how server names become slugs, how slugs and connection state form a route table, and
 * how that table is searched. The tests follow this path: one name is slugged, a list of names is
 * made unique, servers are joined with slugs and a status, and routes are then found by slug, id
 * or prefixed name. The last test compares two tables to tell which kinds of list changed their
 * names. The functions work on values passed in, and the only data shared between tests is a
 * constant table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/route_table.hpp"
#include "proxy/slug.hpp"

namespace korvane {
namespace {

TEST(ProxyRoutes, SlugOfOneName) {
  struct Case {
    const char* name;
    const char* slug;
  } cases[] = {
      {"My Server", "my-server"},
      {"  --Hello__World--  ", "hello-world"},
      {"Server 2", "server-2"},
      {"ÄBC déf", "äbc-déf"},
      {"", "server"},
      {"!!!", "server"},
      {"___", "server"},
      {"a/b%c d_e-f", "a-b-c-d-e-f"},
      {"Straße", "straße"},
      {"ЖУК", "жук"},
      {"x²½", "x²½"},
      {"İstanbul", "i\xCC\x87stanbul"},  // U+0130 maps to "i" and U+0307
      {"ΟΔΟΣ", "οδοσ"},                 // a capital sigma is always the small sigma, never the final one
      {"ǅungla", "ǆungla"},              // a title-case letter lower-cases too
      {"emoji 🚀 run", "emoji-run"},
      {"tab\tand\nnewline", "tab-and-newline"},
      {"GitHub", "github"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify_server_name(c.name), c.slug) << c.name;
}

TEST(ProxyRoutes, IllFormedTextCountsAsSeparators) {
  // The literal is split because a hex escape takes in all hex digits that follow, so \xFE
  // directly before cd would be read as one longer escape. The two bad bytes together give one
  // hyphen.
  EXPECT_EQ(slugify_server_name("ab\xFF\xFE" "cd"), "ab-cd");
  // A lead byte with nothing after it leaves no usable character, so the result is the same
  // fallback as for an empty name.
  EXPECT_EQ(slugify_server_name("\xC3"), "server");
}

TEST(ProxyRoutes, UniqueSlugsInListOrder) {
  using Names = std::vector<std::string>;
  // A taken slug gets the lowest number from 2 up that is still free. For x-2, x, x the third name
  // finds both x and x-2 taken and becomes x-3. For a, a, a-2 the second name takes a-2, so the
  // third becomes a-2-2.
  struct Case {
    Names names;
    Names slugs;
  } cases[] = {
      {{}, {}},
      {{"GitHub", "github", "Git Hub!"}, {"github", "github-2", "git-hub"}},
      {{"x-2", "x", "x"}, {"x-2", "x", "x-3"}},
      {{"a", "a", "a-2"}, {"a", "a-2", "a-2-2"}},
      {{"", "?", "server"}, {"server", "server-2", "server-3"}},
      {{"a", "a", "a", "a"}, {"a", "a-2", "a-3", "a-4"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assign_unique_slugs(c.names), c.slugs);
    // The same names always give the same slugs.
    EXPECT_EQ(assign_unique_slugs(c.names), assign_unique_slugs(c.names));
  }
}

ServerConfig stdio_server(std::string id, std::string name) {
  return ServerConfig{std::move(id), std::move(name), StdioTransport{"node", {}, {}}};
}
ServerConfig http_server(std::string id, std::string name, AuthKind auth) {
  return ServerConfig{std::move(id), std::move(name), HttpTransport{"https://example.test/mcp", auth, {}, {}}};
}

TEST(ProxyRoutes, TableFromServersAndConnections) {
  const std::vector<ServerConfig> servers{
      stdio_server("id-1", "Files"),
      http_server("id-2", "files", AuthKind::OAuth),
      http_server("id-3", "Search", AuthKind::None),
  };
  // Ids are compared whole and by case: ID-1 and id-1x must not mark id-1 as connected, so only
  // the third server is.
  const std::vector<std::string> connected{"id-3", "ID-1", "id-1x"};
  const auto routes = build_endpoint_table(servers, connected);
  // Files and files share one slug, so the later server gets files-2, while the name column keeps
  // each configured spelling.
  const std::vector<ProxyRoute> expected{
      {"id-1", "Files", "files", "stdio", "disconnected"},
      {"id-2", "files", "files-2", "http", "disconnected"},
      {"id-3", "Search", "search", "http", "connected"},
  };
  EXPECT_EQ(routes, expected);

  EXPECT_TRUE(build_endpoint_table({}, connected).empty());
  for (const auto& route : build_endpoint_table(servers, {})) EXPECT_EQ(route.status, "disconnected");
}

TEST(ProxyRoutes, ShorterInputEndsTheTable) {
  const std::vector<ServerConfig> servers{stdio_server("a", "A"), stdio_server("b", "B")};
  const std::vector<std::string> one_slug{"first"};
  // Servers and slugs are paired by position. One slug for two servers gives one route, and three
  // slugs for the same two give two.
  const auto routes = collect_proxy_routes(servers, one_slug, {});
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].slug, "first");
  const std::vector<std::string> three_slugs{"x", "y", "z"};
  EXPECT_EQ(collect_proxy_routes(servers, three_slugs, {}).size(), 2u);
}

const std::vector<ProxyRoute> kRoutes{
    {"id-1", "GitHub", "github", "http", "connected"},
    {"id-2", "Files", "files", "stdio", "connected"},
};

TEST(ProxyRoutes, LookupsAreExact) {
  EXPECT_EQ(find_route_by_slug(kRoutes, "files")->server_id, "id-2");
  EXPECT_FALSE(find_route_by_slug(kRoutes, "Github"));
  EXPECT_FALSE(find_route_by_slug(kRoutes, ""));
  EXPECT_EQ(find_route_by_server_id(kRoutes, "id-1")->slug, "github");
  EXPECT_FALSE(find_route_by_server_id(kRoutes, "ID-1"));
  EXPECT_FALSE(find_route_by_server_id({}, "id-1"));
}

TEST(ProxyRoutes, PrefixedNames) {
  EXPECT_EQ(prefixed_name("github", "search"), "github__search");
  // The separator is searched from the left: in files___x the first two underscores end the slug
  // and the third stays in the name as _x.
  struct Case {
    const char* prefixed;
    const char* server_id;  // null: routes nowhere
    const char* name;
  } cases[] = {
      {"github__search", "id-1", "search"},
      {"github__my__tool", "id-1", "my__tool"},  // the first "__" ends the slug
      {"files__", "id-2", ""},
      {"files___x", "id-2", "_x"},
      {"__search", nullptr, ""},
      {"search", nullptr, ""},
      {"GitHub__search", nullptr, ""},
      {"gitlab__search", nullptr, ""},
      {"github_search", nullptr, ""},
  };
  for (const auto& c : cases) {
    const auto target = find_route_by_prefixed_name(kRoutes, c.prefixed);
    // The row ends here when no route is expected, because the checks below read the target.
    if (!c.server_id) {
      EXPECT_FALSE(target) << c.prefixed;
      continue;
    }
    ASSERT_TRUE(target) << c.prefixed;
    EXPECT_EQ(target->route.server_id, c.server_id) << c.prefixed;
    EXPECT_EQ(target->name, c.name) << c.prefixed;
  }
  EXPECT_FALSE(split_prefixed_name("plain"));
  // The split itself accepts an empty slug. A name such as __search still routes nowhere, as no
  // route in the table has an empty slug.
  EXPECT_EQ(split_prefixed_name("__")->first, "");
}

TEST(ProxyRoutes, ListsRenamedBetweenTwoTables) {
  const ProxyRoute first{"id-1", "My Server", "my-server", "stdio", "connected"};
  const ProxyRoute second{"id-2", "my-server", "my-server-2", "stdio", "connected"};
  const ProxyRoute third{"id-3", "MY SERVER", "my-server-3", "http", "disconnected"};
  // Takes the route by value, so the originals stay unchanged, and keeps the id, so the copy is
  // still the same server.
  const auto slugged = [](ProxyRoute route, std::string slug, std::string name) {
    route.slug = std::move(slug);
    route.name = std::move(name);
    return route;
  };
  ProxyRoute connected = third;
  connected.status = "connected";
  // A changed slug on a server that stays sets prefixed alone. A server that comes or goes sets
  // both flags.
  const RenamedLists prefixed_only{.prefixed = true, .resources = false};
  const RenamedLists all{.prefixed = true, .resources = true};
  struct Case {
    const char* name;
    std::vector<ProxyRoute> before, after;
    RenamedLists renamed;
  } cases[] = {
      {"the same table", {first, second, third}, {first, second, third}, {}},
      {"the first deleted: the suffixes after it move",
       {first, second, third},
       {slugged(second, "my-server", second.name), slugged(third, "my-server-2", third.name)},
       all},
      {"the last deleted: no slug moves, its names go", {first, second, third}, {first, second}, all},
      {"a server added", {first}, {first, second}, all},
      {"a server renamed to another slug", {first}, {slugged(first, "other", "Other")}, prefixed_only},
      {"renamed to the same slug", {first}, {slugged(first, first.slug, "my server")}, {}},
      {"connected since", {third}, {connected}, {}},
      {"another order", {first, second}, {second, first}, {}},
      {"from an empty table", {}, {first}, all},
      {"both empty", {}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lists_renamed_between(c.before, c.after), c.renamed) << c.name;
}

}  // namespace
}  // namespace korvane
