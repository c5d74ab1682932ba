// The catalog listed over live child-process connections: scripted SDK servers for paging and
// every failure kind, and the everything server for a full catalog.
#include <gtest/gtest.h>

#include <set>

#include "catalog/catalog_listing.hpp"
#include "catalog/peer_page_fetcher.hpp"
#include "catalog/tokens.hpp"
#include "catalog/item_names.hpp"
#include "mcp/mcp_test_support.hpp"
#include "mcp_client/http_connect.hpp"
#include "mcp_client/stdio_connect.hpp"
#include "support/node_process.hpp"

namespace korvane {
namespace {

using namespace korvane::test;

// Passed to node as the first argument; the scenario name follows as the second and picks what the
// server answers.
std::string catalog_server() { return (source_dir() / "tests/catalog/peers/catalog_server.mjs").string(); }

// Turns the warnings into pairs of plain strings, so that they can be compared with a literal list
// and a mismatch prints readable words for the kinds.
std::vector<std::pair<std::string, std::string>> warnings_of(const Catalog& catalog) {
  std::vector<std::pair<std::string, std::string>> warnings;
  for (const auto& w : catalog.warnings) warnings.emplace_back(item_kind_word(w.kind), w.message);
  return warnings;
}

// Holds one connection at a time under the name "srv". Tests reach the server through the manager
// by that name, and the teardown closes it. In the tests that loop over transports the name has
// already been closed by then.
class CatalogPeerTest : public ::testing::Test {
 protected:
  void TearDown() override { run_on(runtime, manager->close_connection("srv")); }

  // Starts the server, then lists it the way the catalog command does: through the registry.
  std::expected<Catalog, ServiceError> list_server(std::vector<std::string> args, RequestOptions options = {}) {
    // Registers the new child process under "srv", which is where the listing below looks it up.
    auto connected = run_on(runtime, connect_stdio(manager, "srv", node_program(), std::move(args), {}));
    if (!connected) {
      // A gtest ASSERT cannot be used in a function that returns a value, so the failure is
      // recorded and an error returned. Recording it matters: some scenarios expect a closed
      // transport, and a server that never started must not pass for one.
      ADD_FAILURE() << connected.error().to_string();
      return std::unexpected(ServiceError{ServiceError::TransportClosed{}});
    }
    // The coroutine lambda captures nothing and gets the manager and options as parameters.
    // Parameters are copied into the coroutine's frame, while captures would live in the temporary
    // lambda object.
    return run_on(runtime,
                  [](std::shared_ptr<McpManager> manager,
                     RequestOptions options) -> asio::awaitable<std::expected<Catalog, ServiceError>> {
                    auto peer = co_await manager->get_peer("srv");
                    if (!peer) co_return std::unexpected(ServiceError{ServiceError::TransportClosed{}});
                    co_return co_await list_catalog(peer_page_fetcher(std::move(*peer), options));
                  }(manager, options));
  }

  // Members are destroyed in reverse order, so the manager goes before the runtime that its
  // connections were run on.
  Runtime runtime;
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
};

// One scenario of the scripted server and what its catalog must be.
struct ScenarioCase {
  std::string scenario;
  // When empty, the default timeout of RequestOptions stays in force.
  std::optional<std::chrono::milliseconds> timeout;
  std::vector<std::string> tools;
  std::vector<std::string> resources;
  std::vector<std::string> templates;
  std::vector<std::string> prompts;
  std::vector<std::pair<std::string, std::string>> warnings;
  // Set when the whole listing must fail: the connection's failure it must end with, of the same
  // kind and text.
  std::optional<ServiceError> failure;
};

// Lets gtest name the scenario in its messages instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ScenarioCase& c) { return out << c.scenario; }

class CatalogScenarioTest : public CatalogPeerTest, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(CatalogScenarioTest, ListsAsScripted) {
  const ScenarioCase& c = GetParam();
  RequestOptions options;
  if (c.timeout) options.timeout = *c.timeout;
  auto catalog = list_server({catalog_server(), c.scenario}, options);
  if (c.failure) {
    // The streamed text is evaluated only if the assertion fails, which is just when the catalog
    // holds a value, so the dereference is valid there.
    ASSERT_FALSE(catalog) << write_catalog(std::move(*catalog));
    // The index tells which alternative the error variant holds. The text alone could agree
    // between kinds, and the index alone would miss a wrong reason or duration.
    EXPECT_EQ(catalog.error().kind.index(), c.failure->kind.index());
    EXPECT_EQ(catalog.error().message(), c.failure->message());
    // The checks below read the catalog's value, which a failed listing does not have.
    return;
  }
  ASSERT_TRUE(catalog) << catalog.error().message();
  EXPECT_EQ(names_of(catalog->tools), c.tools);
  EXPECT_EQ(names_of(catalog->resources), c.resources);
  EXPECT_EQ(names_of(catalog->templates), c.templates);
  EXPECT_EQ(names_of(catalog->prompts), c.prompts);
  EXPECT_EQ(warnings_of(*catalog), c.warnings);
}

// Shared by the scenarios whose resources, templates and prompts are all listed normally. The
// order is part of the check.
const std::vector<std::string> kResources = {"plain", "full"};
const std::vector<std::string> kTemplates = {"item"};
const std::vector<std::string> kPrompts = {"greet", "empty-args", "bare"};
// A listing the server's end of the connection cuts short says what ended it.
const ServiceError kOutputClosed{ServiceError::TransportClosed{"the server closed its output"}};

// In "errors" two kinds fail, yet tools and templates are still listed; error data is appended to
// its message in parentheses, and the prompts error without data gets none. "repeat-cursor" keeps
// the tools of the three pages read before the stop. In "hang-prompts" the 300 ms timeout turns
// the whole listing into a failure, so its empty lists do not mean that the server listed nothing.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, CatalogScenarioTest,
    ::testing::Values(
        ScenarioCase{"pages", {}, {"t1", "t2", "t3", "t4", "t5"}, kResources, kTemplates, kPrompts, {}, {}},
        // Lists the server does not declare are "method not found": empty, and no warning.
        ScenarioCase{"tools-only", {}, {"only"}, {}, {}, {}, {}, {}},
        ScenarioCase{"errors",
                     {},
                     {"only"},
                     {},
                     kTemplates,
                     {},
                     {{"resources", R"(Mcp error: -32000: resources offline({"after":[1,2],"retry":false}))"},
                      {"prompts", "Mcp error: -32602: no prompts today"}},
                     {}},
        ScenarioCase{"repeat-cursor",
                     {},
                     {"t1", "t2", "t3"},
                     kResources,
                     kTemplates,
                     kPrompts,
                     {{"tools", "listing stopped at page 3: the server sent a cursor it had already sent"}},
                     {}},
        // A member named nextCursor inside an item is not the page's cursor.
        ScenarioCase{"decoy-cursors", {}, {"d1", "d2", "d3"}, kResources, kTemplates, kPrompts, {}, {}},
        ScenarioCase{"exit-in-tools", {}, {}, {}, {}, {}, {}, kOutputClosed},
        ScenarioCase{"close-in-templates", {}, {}, {}, {}, {}, {}, kOutputClosed},
        ScenarioCase{"hang-prompts",
                     std::chrono::milliseconds(300),
                     {},
                     {},
                     {},
                     {},
                     {},
                     ServiceError{ServiceError::Timeout{std::chrono::milliseconds(300)}}}),
    [](const ::testing::TestParamInfo<ScenarioCase>& info) {
      // gtest accepts only letters, digits and underscores in test names, so "tools-only" becomes
      // "tools_only".
      std::string name = info.param.scenario;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// The first page is asked for without params, as the SDK's own client does, and every later
// page with the cursor the previous one gave; the items carry only their catalog members.
TEST_F(CatalogPeerTest, PagesAskWithCursorsAndKeepCatalogMembers) {
  auto catalog = list_server({catalog_server(), "pages"});
  ASSERT_TRUE(catalog) << catalog.error().message();
  std::vector<std::string> asked;
  // The scripted server puts the params it received into each tool's description, so the
  // descriptions tell how each page was requested. Here two tools came with the first page, two
  // with "c1" and one with "c2".
  for (const auto& tool : catalog->tools) asked.push_back(tool.description.value_or(""));
  EXPECT_EQ(asked, (std::vector<std::string>{"asked with null", "asked with null", R"(asked with {"cursor":"c1"})",
                                             R"(asked with {"cursor":"c1"})", R"(asked with {"cursor":"c2"})"}));
  // The catalog is moved into the writer, so the descriptions had to be read before this line. The
  // remaining checks use the written text.
  std::string text = write_catalog(std::move(*catalog));
  auto reply = Json::parse(text);
  EXPECT_EQ(reply["tools"][0].size(), 4u) << "name, description, tokens, inputSchema only";
  // The token count is copied from the reply itself, so this compares the set of members and the
  // other values but not the estimate. An extra member would make the objects unequal.
  EXPECT_EQ(reply["resources"][0],
            (Json{{"name", "plain"}, {"tokens", reply["resources"][0]["tokens"]}, {"uri", "test://plain"}}));
  // Searching the text checks the written member order too. The second argument has only a name:
  // absent members are left out instead of written as null or false.
  EXPECT_NE(text.find(R"("arguments":[{"description":"whom to greet","name":"who","required":true},{"name":"tone"}])"),
            std::string::npos)
      << text;
  // The count comes directly after the name, so no description member was written for this prompt.
  EXPECT_NE(text.find(R"({"name":"empty-args","tokens":)"), std::string::npos) << text;
  EXPECT_EQ(reply.find("warnings"), reply.end());
}

// The everything server's whole catalog: every kind listed, all pages, no warning, and sums
// that add up to the items' own estimates.
TEST_F(CatalogPeerTest, EverythingServerCatalogWithTokenTotals) {
  auto catalog = list_server({everything_server().string(), "stdio"});
  ASSERT_TRUE(catalog) << catalog.error().message();
  // The message reads the first warning only when the expectation has failed, and then the list is
  // known not to be empty.
  EXPECT_TRUE(catalog->warnings.empty()) << catalog->warnings.front().message;
  EXPECT_FALSE(catalog->tools.empty());
  EXPECT_FALSE(catalog->resources.empty());
  EXPECT_FALSE(catalog->templates.empty());
  EXPECT_FALSE(catalog->prompts.empty());
  auto names = names_of(catalog->tools);
  EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
  // A set drops duplicates, so equal sizes mean that no tool name came twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "no page read twice";

  // Computes the estimates again from the finished items and adds them up, so both the single
  // counts and the sums of the listing are checked.
  auto sum = [](const std::vector<CatalogItem>& items, ItemKind kind) {
    std::uint64_t total = 0;
    for (const auto& item : items) {
      // The third input of the estimate depends on the kind: the schema of a tool, the arguments
      // of a prompt or null when it has none. A tool is expected to have a schema.
      const Json* value = kind == ItemKind::Tools     ? &*item.input_schema
                          : kind == ItemKind::Prompts ? (item.arguments ? &*item.arguments : nullptr)
                                                      : nullptr;
      // The estimate takes a pointer to a JSON value, so the URI or template is wrapped in a local
      // that lives until the call. It stays null for tools and prompts, which keep the value
      // chosen above.
      Json location = kind == ItemKind::Resources   ? Json(*item.uri)
                      : kind == ItemKind::Templates ? Json(*item.uri_template)
                                                    : Json();
      if (!location.is_null()) value = &location;
      EXPECT_EQ(item.tokens, item_token_estimate(kind, item.name, item.description, value)) << item.name;
      // Equality alone would also hold if both estimates were zero.
      EXPECT_GT(item.tokens, 0u) << item.name;
      total += item.tokens;
    }
    return total;
  };
  EXPECT_EQ(catalog->per_kind_tokens.tools, sum(catalog->tools, ItemKind::Tools));
  EXPECT_EQ(catalog->per_kind_tokens.resources, sum(catalog->resources, ItemKind::Resources));
  EXPECT_EQ(catalog->per_kind_tokens.templates, sum(catalog->templates, ItemKind::Templates));
  EXPECT_EQ(catalog->per_kind_tokens.prompts, sum(catalog->prompts, ItemKind::Prompts));
  const auto& per_kind = catalog->per_kind_tokens;
  EXPECT_EQ(catalog->total_tokens, per_kind.tools + per_kind.resources + per_kind.templates + per_kind.prompts);
}

// Over streamable HTTP, with JSON bodies and with event streams, each page is asked for once,
// with its own cursor.
TEST_F(CatalogPeerTest, PagesOverHttpAreAskedForOnceEach) {
  for (const std::string replies : {"json", "sse"}) {
    korvane::testing::NodeProcessOptions options;
    options.env["CATALOG_HTTP"] = replies;
    options.env["KORVANE_SOURCE_DIR"] = source_dir().string();
    // A new process for each reply form, stopped at the end of the iteration, after the connection
    // to it has been closed.
    korvane::testing::NodeProcess server({catalog_server(), "pages"}, options);
    // The port is read only after this check, once the server has reported itself ready.
    ASSERT_TRUE(server.ready()) << replies;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/mcp";
    auto connected = run_on(runtime, connect_http(manager, "srv", url, std::nullopt, {}));
    ASSERT_TRUE(connected) << replies << ": " << connected.error().to_string();
    auto peer = run_on(runtime, manager->get_peer("srv"));
    ASSERT_TRUE(peer);

    auto catalog = run_on(runtime, list_catalog(peer_page_fetcher(*peer)));
    ASSERT_TRUE(catalog) << replies << ": " << catalog.error().message();
    std::vector<std::string> asked;
    // With the names included, a page requested twice would show up as repeated tools.
    for (const auto& tool : catalog->tools) asked.push_back(tool.name + " " + tool.description.value_or(""));
    EXPECT_EQ(asked, (std::vector<std::string>{"t1 asked with null", "t2 asked with null",
                                               R"(t3 asked with {"cursor":"c1"})", R"(t4 asked with {"cursor":"c1"})",
                                               R"(t5 asked with {"cursor":"c2"})"}))
        << replies;
    EXPECT_EQ(names_of(catalog->prompts), kPrompts) << replies;
    // Frees the name "srv" for the next iteration while the server is still running.
    run_on(runtime, manager->close_connection("srv"));
  }
}

// A server that cuts a text inside an emoji writes half a surrogate pair: over every transport
// the half reads as U+FFFD, the whole list arrives and the call's result too.
TEST_F(CatalogPeerTest, TextsCutInsideAnEmojiArriveWithTheReplacementCharacter) {
  const std::string replacement = "\xEF\xBF\xBD";
  // In UTF-16 this emoji is the pair D83C DF89. A cut after the first unit leaves D83C alone,
  // which has no valid UTF-8 form, so the reader has to put U+FFFD (the bytes above) in its place.
  const std::string party_popper = "\xF0\x9F\x8E\x89";
  for (const std::string transport : {"stdio", "json", "sse"}) {
    // Adds the transport to the failure messages of this iteration, so the checks need not repeat
    // it.
    SCOPED_TRACE(transport);
    // Stays empty for stdio. It is declared outside the branches because the HTTP server has to
    // run until the end of the iteration.
    std::optional<korvane::testing::NodeProcess> http_server;
    if (transport == "stdio") {
      auto connected = run_on(runtime, connect_stdio(manager, "srv", node_program(), {catalog_server(), "cut-emoji"}, {}));
      ASSERT_TRUE(connected) << connected.error().to_string();
    } else {
      korvane::testing::NodeProcessOptions options;
      options.env["CATALOG_HTTP"] = transport;
      options.env["KORVANE_SOURCE_DIR"] = source_dir().string();
      http_server.emplace(std::vector<std::string>{catalog_server(), "cut-emoji"}, options);
      ASSERT_TRUE(http_server->ready());
      const std::string url = "http://127.0.0.1:" + std::to_string(http_server->port()) + "/mcp";
      auto connected = run_on(runtime, connect_http(manager, "srv", url, std::nullopt, {}));
      ASSERT_TRUE(connected) << connected.error().to_string();
    }
    auto peer = run_on(runtime, manager->get_peer("srv"));
    ASSERT_TRUE(peer);

    // The peer is not moved into the fetcher, because the tool call below uses it again.
    auto catalog = run_on(runtime, list_catalog(peer_page_fetcher(*peer)));
    ASSERT_TRUE(catalog) << catalog.error().message();
    EXPECT_EQ(names_of(catalog->tools), (std::vector<std::string>{"party", "plain"}));
    EXPECT_TRUE(warnings_of(*catalog).empty());
    ASSERT_FALSE(catalog->tools.empty());
    EXPECT_EQ(catalog->tools[0].description, "Party " + replacement);

    auto call = run_on(runtime, peer->request("tools/call", Json{{"name", "party"}, {"arguments", Json::object()}}));
    ASSERT_TRUE(call) << call.error().message();
    // Two separate halves become one replacement character each, and the complete emoji after them
    // passes unchanged, so the repair does not touch valid pairs.
    EXPECT_EQ((*call)["content"][0]["text"],
              "Done " + replacement + " and " + replacement + " then " + party_popper);
    run_on(runtime, manager->close_connection("srv"));
  }
}

}  // namespace
}  // namespace korvane
