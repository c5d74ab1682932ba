// Catalog items, the reply text, the mapping of list failures and the paged listing.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <memory>
#ifndef KORVANE_SANITIZED
#include <mimalloc.h>
#endif

#include "catalog/catalog_listing.hpp"
#include "catalog/tokens.hpp"
#include "catalog/item_names.hpp"

namespace korvane {
namespace {

namespace asio = boost::asio;
using Cursor = std::optional<std::string>;

// An error answer to a list request, as the connection hands it on.
ServiceError rpc_failure(std::int32_t code, std::string message, std::optional<Json> data = std::nullopt) {
  // The braces nest: the service error holds the Rpc alternative, which holds the JSON-RPC error
  // with its code, message and optional data.
  return {ServiceError::Rpc{{code, std::move(message), std::move(data)}}};
}

// Runs a coroutine to its end on the calling thread, with a loop of its own, and returns its
// result. The task must be able to finish by itself, since the loop returns once it has no more
// work.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    // Thrown from inside the completion handler, the exception leaves io.run() and reaches the
    // test that called run.
    if (error) std::rethrow_exception(error);
    out = std::move(value);
  });
  io.run();
  // The handler has filled the optional by the time the loop runs dry. The optional is there so
  // that the result needs no default value before that.
  return std::move(*out);
}

// A server's answers keyed by (method, cursor), and the requests in the order they came.
struct Script {
  // An empty cursor in the key stands for the first page, which is requested without one.
  std::map<std::pair<std::string, Cursor>, PageResult> answers;
  std::vector<std::pair<std::string, Cursor>> requests;
  // Answers a page that is not scripted, for pagers without end.
  std::function<PageResult(const std::string&, const Cursor&)> generate;
};

// The parameters are taken by value so that they live in the coroutine's frame, and the shared
// pointer keeps the script alive while the answer is suspended.
asio::awaitable<PageResult> answer(std::shared_ptr<Script> script, std::string method, Cursor cursor) {
  // Suspend as a real connection would while the answer travels.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  // An awaitable starts running only when it is awaited, so a request is noted at that point and
  // not when the fetcher is called. The last test adds its own recorder for this reason.
  script->requests.emplace_back(method, cursor);
  // Scripted answers go before generated ones. The answer is copied, not moved out, so one script
  // can serve several runs.
  if (auto it = script->answers.find({method, cursor}); it != script->answers.end()) co_return it->second;
  if (script->generate) co_return script->generate(method, cursor);
  // A send error is a kind that fails the whole listing, so an unplanned request cannot slip by as
  // a mere warning.
  co_return std::unexpected(ServiceError{ServiceError::TransportSend{"unscripted request " + method}});
}

PageFetcher fetcher_of(std::shared_ptr<Script> script) {
  return [script](std::string method, Cursor cursor) { return answer(script, std::move(method), std::move(cursor)); };
}

Json parse(std::string_view text) { return Json::parse(text); }

// Builds a list result with the entries under the given member. Without a next cursor the
// nextCursor member is left out, which marks the last page.
Json page(std::string_view member, Json entries, Cursor next = std::nullopt) {
  Json result = {{std::string(member), std::move(entries)}};
  if (next) result["nextCursor"] = *next;
  return result;
}

// The numbers continue across pages: tools_named(0, 2) gives t0 and t1, and tools_named(2, 1)
// gives t2, so the names show order and gaps.
Json tools_named(std::size_t first, std::size_t count) {
  Json tools = Json::array();
  for (std::size_t i = first; i < first + count; ++i)
    tools.push_back({{"name", "t" + std::to_string(i)}, {"inputSchema", {{"type", "object"}}}});
  return tools;
}

// Takes one definition along the path of a real listing: wrapped in a page, read into an entry,
// estimated, turned into a catalog item and written as text.
template <class Entry>
std::string built_item_text(std::string_view member, std::string_view definition) {
  Json result = page(member, Json::array({parse(definition)}));
  std::vector<Entry> entries;
  EXPECT_TRUE(append_page_entries(result, entries)) << definition;
  // An EXPECT does not stop the function, so this guards the access to the first entry. The empty
  // text then fails the caller's comparison too.
  if (entries.size() != 1) return "";
  std::string out;
  // The estimate is taken first because the entry is moved into the item on the next line.
  const std::uint64_t tokens = entry_token_estimate(entries[0]);
  write_catalog_item(catalog_item(std::move(entries[0]), tokens), out);
  return out;
}

// Computes the expected count with the estimator itself, so these texts do not depend on
// particular token numbers. A null value means that the item has no schema, location or arguments.
std::string tokens_text(ItemKind kind, std::string_view name, const std::optional<std::string>& description,
                        const Json* value) {
  return std::to_string(item_token_estimate(kind, name, description, value));
}

TEST(CatalogItems, EachKindKeepsItsMembersInOrderAndDropsTheRest) {
  // These are the inputs for the expected estimates, in the form the catalog writes. The prompt
  // sent with a "_meta" member must have the estimate of the arguments without it, so dropped
  // members do not count.
  const Json schema = parse(R"({"properties":{"q":{"type":"string"}},"type":"object"})");
  const Json uri = "file:///a.txt";
  const Json uri_template = "file:///{path}";
  const Json empty_object = Json::object();
  const Json empty_array = Json::array();
  const Json arguments = parse(R"([{"description":"what","name":"q","required":true},{"name":"n"}])");
  struct Case {
    std::string built;
    std::string expected;
  };
  // The cases keep apart what is empty and what is missing: a description of "" is written, while
  // null is left out like an absent one; an empty argument list is written as [], while a prompt
  // without arguments gets no such member.
  const Case cases[] = {
      // The server sent `type` before `properties` and extra members that the catalog drops.
      {built_item_text<ToolEntry>("tools",
                       R"({"name":"find","title":"Find","description":"Finds","annotations":{"x":1},
                           "inputSchema":{"type":"object","properties":{"q":{"type":"string"}}},
                           "outputSchema":{"type":"object"}})"),
       R"({"name":"find","description":"Finds","tokens":)" +
           tokens_text(ItemKind::Tools, "find", "Finds", &schema) +
           R"(,"inputSchema":{"properties":{"q":{"type":"string"}},"type":"object"}})"},
      {built_item_text<ToolEntry>("tools", R"({"name":"e","description":"","inputSchema":{}})"),
       R"({"name":"e","description":"","tokens":)" +
           tokens_text(ItemKind::Tools, "e", "", &empty_object) +
           R"(,"inputSchema":{}})"},
      {built_item_text<ResourceEntry>("resources", R"({"uri":"file:///a.txt","name":"a","size":12})"),
       R"({"name":"a","tokens":)" + tokens_text(ItemKind::Resources, "a", std::nullopt, &uri) +
           R"(,"uri":"file:///a.txt"})"},
      {built_item_text<ResourceEntry>("resources", R"({"uri":"file:///a.txt","name":"a","description":"A","mimeType":"text/plain"})"),
       R"({"name":"a","description":"A","tokens":)" + tokens_text(ItemKind::Resources, "a", "A", &uri) +
           R"(,"uri":"file:///a.txt","mimeType":"text/plain"})"},
      {built_item_text<ResourceTemplateEntry>("resourceTemplates",
                       R"({"uriTemplate":"file:///{path}","name":"f","mimeType":"text/plain","description":null})"),
       R"({"name":"f","tokens":)" + tokens_text(ItemKind::Templates, "f", std::nullopt, &uri_template) +
           R"(,"mimeType":"text/plain","uriTemplate":"file:///{path}"})"},
      // Argument members come out sorted, with only name, title, description and required.
      {built_item_text<PromptEntry>("prompts",
                       R"({"name":"p","description":"P","arguments":[
                           {"required":true,"name":"q","description":"what","_meta":{}},{"name":"n"}]})"),
       R"({"name":"p","description":"P","tokens":)" + tokens_text(ItemKind::Prompts, "p", "P", &arguments) +
           R"(,"arguments":[{"description":"what","name":"q","required":true},{"name":"n"}]})"},
      {built_item_text<PromptEntry>("prompts", R"({"name":"p","arguments":[]})"),
       R"({"name":"p","tokens":)" +
           tokens_text(ItemKind::Prompts, "p", std::nullopt, &empty_array) +
           R"(,"arguments":[]})"},
      {built_item_text<PromptEntry>("prompts", R"({"name":"p"})"),
       R"({"name":"p","tokens":)" + tokens_text(ItemKind::Prompts, "p", std::nullopt, nullptr) + "}"},
      // An argument list that cannot be read leaves the prompt without arguments.
      {built_item_text<PromptEntry>("prompts", R"({"name":"p","arguments":[{"title":"no name"}]})"),
       R"({"name":"p","tokens":)" + tokens_text(ItemKind::Prompts, "p", std::nullopt, nullptr) + "}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

TEST(CatalogItems, PagesOfAnotherShapeAppendNothing) {
  struct Case {
    std::string result;
  };
  // In the fourth case the first tool is valid and the second has no name. The list must still
  // stay empty, so a page is taken whole or not at all. A description of 5 is refused, although
  // null is accepted in the test above.
  const Case cases[] = {
      {R"([])"},
      {R"({"nextCursor":"x"})"},
      {R"({"tools":{}})"},
      {R"({"tools":[{"name":"ok","inputSchema":{}},{"inputSchema":{}}]})"},
      {R"({"tools":[{"name":"no schema"}]})"},
      {R"({"tools":[{"name":"n","description":5,"inputSchema":{}}]})"},
  };
  for (const auto& c : cases) {
    Json result = parse(c.result);
    std::vector<ToolEntry> entries;
    EXPECT_FALSE(append_page_entries(result, entries)) << c.result;
    EXPECT_TRUE(entries.empty()) << c.result;
  }
}

// Fills the items by position: name, description, tokens, input schema, URI, MIME type, URI
// template, arguments. The token numbers are picked by hand and differ, so a mix-up between kinds
// shows in the sums: 7 + 3 + 4 + 5 = 19.
Catalog small_catalog() {
  Catalog catalog;
  catalog.tools.push_back({"t", "T", 7, Json::object(), {}, {}, {}, {}});
  catalog.resources.push_back({"r", {}, 3, {}, "file:///r", {}, {}, {}});
  catalog.templates.push_back({"u", {}, 4, {}, {}, "text/plain", "file:///{p}", {}});
  catalog.prompts.push_back({"p", "", 5, {}, {}, {}, {}, Json::array()});
  // Must follow the last push, because it adds up the items present at that moment.
  sum_catalog_tokens(catalog);
  return catalog;
}

TEST(CatalogWrite, WritesEveryMemberInOrderAndLeavesOutAnEmptyWarningList) {
  // The closing brace is left off so that both expectations below can use the text, one ending it
  // and the other adding warnings first.
  const std::string lists =
      R"({"tools":[{"name":"t","description":"T","tokens":7,"inputSchema":{}}],)"
      R"("resources":[{"name":"r","tokens":3,"uri":"file:///r"}],)"
      R"("templates":[{"name":"u","tokens":4,"mimeType":"text/plain","uriTemplate":"file:///{p}"}],)"
      R"("prompts":[{"name":"p","description":"","tokens":5,"arguments":[]}],)"
      R"("totalTokens":19,"perKindTokens":{"tools":7,"resources":3,"templates":4,"prompts":5})";
  EXPECT_EQ(write_catalog(small_catalog()), lists + "}");

  Catalog warned = small_catalog();
  push_catalog_warning(ItemKind::Tools, "Mcp error: -32603: \"boom\"", warned.warnings);
  // A missing message adds no warning, so three calls leave two entries in the text below. This
  // lets a caller pass on the optional warning of a kind without testing it.
  push_catalog_warning(ItemKind::Resources, std::nullopt, warned.warnings);
  push_catalog_warning(ItemKind::Prompts, "Unexpected response type", warned.warnings);
  EXPECT_EQ(write_catalog(std::move(warned)),
            lists + R"(,"warnings":[{"kind":"tools","message":"Mcp error: -32603: \"boom\""},)"
                    R"({"kind":"prompts","message":"Unexpected response type"}]})");

  // An empty catalog still writes its four lists and the zero sums. Only the warnings are left
  // out.
  EXPECT_EQ(write_catalog(Catalog{}),
            R"({"tools":[],"resources":[],"templates":[],"prompts":[],"totalTokens":0,)"
            R"("perKindTokens":{"tools":0,"resources":0,"templates":0,"prompts":0}})");
}

TEST(CatalogMapping, MethodNotFoundIsEmptyOtherAnswersWarnAndDeadConnectionsFail) {
  const Json data = parse(R"({"b":[1,2],"a":"x"})");
  struct Case {
    ServiceError failure;
    std::optional<std::string> warning;  // when the catalog goes on
    // Set when the error ends the whole listing, with the expected text. When both optionals are
    // empty, the kind is simply empty and nothing is reported.
    std::optional<std::string> fails_with;
  };
  // The dividing line is whether the server answered. Error answers and answers of a wrong shape
  // concern one kind and become warnings; send errors, closed transports, cancellations and
  // timeouts end the listing. The data {"b":[1,2],"a":"x"} comes out with its members sorted.
  const Case cases[] = {
      {rpc_failure(kJsonRpcMethodNotFound, "Method not found"), std::nullopt, std::nullopt},
      {rpc_failure(-32602, "Invalid params"), "Mcp error: -32602: Invalid params", std::nullopt},
      {rpc_failure(-32000, "boom", data), R"(Mcp error: -32000: boom({"a":"x","b":[1,2]}))", std::nullopt},
      {{ServiceError::UnexpectedResponse{}}, "Unexpected response type", std::nullopt},
      {{ServiceError::TransportSend{"broken pipe"}}, std::nullopt, "Transport send error: broken pipe"},
      {{ServiceError::TransportClosed{}}, std::nullopt, "Transport closed"},
      {{ServiceError::Cancelled{std::nullopt}}, std::nullopt, "task cancelled for reason <unknown>"},
      {{ServiceError::Cancelled{"shutdown"}}, std::nullopt, "task cancelled for reason shutdown"},
      {{ServiceError::Timeout{std::chrono::seconds(30)}}, std::nullopt, "request timeout after 30s"},
  };
  for (const auto& c : cases) {
    auto mapped = map_list_result<ToolEntry>(std::unexpected(c.failure));
    if (c.fails_with) {
      ASSERT_FALSE(mapped) << c.failure.message();
      EXPECT_EQ(mapped.error().message(), *c.fails_with);
    } else {
      ASSERT_TRUE(mapped) << c.failure.message();
      EXPECT_TRUE(mapped->entries.empty());
      // Compares optionals, so the "method not found" case passes only if there is no warning at
      // all, not even an empty one.
      EXPECT_EQ(mapped->warning, c.warning);
    }
  }
  // A successful result passes through the mapping with its entries kept and no warning added.
  auto listed = map_list_result<ToolEntry>(ListedKind<ToolEntry>{{ToolEntry{"t", {}, Json::object()}}, {}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->entries.size(), 1u);
  EXPECT_FALSE(listed->warning);
}

TEST(CatalogListing, ReadsTheKindsInOrderFollowingCursorsAndWarnsInKindOrder) {
  auto script = std::make_shared<Script>();
  // Three pages of two, one and two tools, linked by "c1" and "c2", which have to come out as t0
  // to t4 in this order.
  script->answers[{"tools/list", {}}] = page("tools", tools_named(0, 2), "c1");
  script->answers[{"tools/list", "c1"}] = page("tools", tools_named(2, 1), "c2");
  script->answers[{"tools/list", "c2"}] = page("tools", tools_named(3, 2));
  script->answers[{"resources/list", {}}] = std::unexpected(rpc_failure(kJsonRpcMethodNotFound, "Method not found"));
  script->answers[{"resources/templates/list", {}}] =
      std::unexpected(rpc_failure(-32602, "Invalid params"));
  // A next cursor that is not a text is an answer of another kind.
  script->answers[{"prompts/list", {}}] = parse(R"({"prompts":[{"name":"p"}],"nextCursor":7})");

  auto catalog = run(list_catalog(fetcher_of(script)));
  ASSERT_TRUE(catalog) << catalog.error().message();
  EXPECT_EQ(names_of(catalog->tools), (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4"}));
  EXPECT_TRUE(catalog->resources.empty());
  EXPECT_TRUE(catalog->templates.empty());
  // The prompt on that page was readable by itself, but the bad cursor makes the whole answer
  // unusable, so it is not kept.
  EXPECT_TRUE(catalog->prompts.empty());
  // Resources failed too, but with "method not found", which gives no warning. That leaves
  // templates and prompts, in the order in which the kinds are listed.
  ASSERT_EQ(catalog->warnings.size(), 2u);
  EXPECT_EQ(catalog->warnings[0].kind, ItemKind::Templates);
  EXPECT_EQ(catalog->warnings[0].message, "Mcp error: -32602: Invalid params");
  EXPECT_EQ(catalog->warnings[1].kind, ItemKind::Prompts);
  EXPECT_EQ(catalog->warnings[1].message, "Unexpected response type");

  std::uint64_t tool_tokens = 0;
  for (const auto& item : catalog->tools) tool_tokens += item.tokens;
  EXPECT_EQ(catalog->per_kind_tokens.tools, tool_tokens);
  // The other lists are empty, so the total has to equal the tools' sum.
  EXPECT_EQ(catalog->total_tokens, tool_tokens);

  const std::vector<std::pair<std::string, Cursor>> expected_requests = {
      {"tools/list", {}}, {"tools/list", "c1"}, {"tools/list", "c2"},
      {"resources/list", {}}, {"resources/templates/list", {}}, {"prompts/list", {}}};
  // Each page is requested once, and a kind that failed is not tried again.
  EXPECT_EQ(script->requests, expected_requests);
}

TEST(CatalogListing, AFailingPageDropsTheEarlierPagesAndAClosedTransportFailsTheWholeListing) {
  auto script = std::make_shared<Script>();
  script->answers[{"tools/list", {}}] = page("tools", tools_named(0, 2), "c1");
  script->answers[{"tools/list", "c1"}] = page("tools", tools_named(2, 2), "c2");
  // The third page fails after four tools have been read.
  script->answers[{"tools/list", "c2"}] = std::unexpected(rpc_failure(-32603, "Internal error"));
  script->answers[{"resources/list", {}}] = page("resources", parse(R"([{"uri":"file:///r","name":"r"}])"));
  script->answers[{"resources/templates/list", {}}] = std::unexpected(ServiceError{ServiceError::TransportClosed{}});

  // Listing the tools alone returns the error and not the four tools, so a caller cannot take a
  // part of the list for the whole.
  auto tools = run(list_tools(fetcher_of(script)));
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().message(), "Mcp error: -32603: Internal error");

  // Clears the requests of the first run, so that the last entry checked below comes from the
  // catalog run.
  script->requests.clear();
  auto catalog = run(list_catalog(fetcher_of(script)));
  ASSERT_FALSE(catalog);
  // The tools' error is an answer from the server and would only give a warning. The closed
  // transport met later is what decides the result.
  EXPECT_TRUE(std::holds_alternative<ServiceError::TransportClosed>(catalog.error().kind));
  EXPECT_EQ(catalog.error().message(), "Transport closed");
  // The prompts are never asked for once the connection is gone.
  EXPECT_EQ(script->requests.back().first, "resources/templates/list");
}

TEST(CatalogListing, ARepeatedCursorStopsTheListingWithAWarningKeepingWhatWasRead) {
  auto script = std::make_shared<Script>();
  script->answers[{"tools/list", {}}] = page("tools", tools_named(0, 1), "a");
  script->answers[{"tools/list", "a"}] = page("tools", tools_named(1, 1), "b");
  // The cursors run a, b, a. The third page is still kept, and the listing stops because "a" was
  // already seen.
  script->answers[{"tools/list", "b"}] = page("tools", tools_named(2, 1), "a");
  auto tools = run(list_tools(fetcher_of(script)));
  ASSERT_TRUE(tools);
  ASSERT_EQ(tools->entries.size(), 3u);
  EXPECT_EQ(tools->entries[2].name, "t2");
  EXPECT_EQ(tools->warning, "listing stopped at page 3: the server sent a cursor it had already sent");
  // The repeated cursor is not followed: a fourth request would fetch the page after "a" again and
  // go round forever.
  EXPECT_EQ(script->requests.size(), 3u);
}

TEST(CatalogListing, AnEndlessPagerIsStoppedAtThePageBound) {
  auto script = std::make_shared<Script>();
  std::size_t served = 0;
  // Endless prompts at first, then endless tools; the other kinds are not implemented.
  ItemKind endless = ItemKind::Prompts;
  // Both variables are captured by reference, so the changes made further down turn the same
  // script into an endless tools pager with a fresh count.
  script->generate = [&served, &endless](const std::string& method, const Cursor&) -> PageResult {
    if (method != list_method(endless)) return std::unexpected(rpc_failure(kJsonRpcMethodNotFound, "Method not found"));
    ++served;
    // The entry has a name and a schema, so it is readable both as a prompt and as a tool.
    Json entry = {{"name", "n" + std::to_string(served)}, {"inputSchema", Json::object()}};
    // The cursor is new for each page, so the check for repeated cursors never fires and only the
    // page bound can end the listing.
    return page(list_result_member(endless), Json::array({entry}), "next-" + std::to_string(served));
  };
  auto prompts = run(list_prompts(fetcher_of(script)));
  ASSERT_TRUE(prompts);
  // With the default limits exactly 1000 pages are fetched, one prompt on each, and what was read
  // is kept.
  EXPECT_EQ(served, 1000u);
  EXPECT_EQ(prompts->entries.size(), 1000u);
  EXPECT_EQ(prompts->warning, "listing stopped after 1000 pages: the server kept sending a next cursor");

  // Through the whole catalog the stop is one warning of its kind, and the bound is a parameter.
  served = 0;
  endless = ItemKind::Tools;
  // With a bound of 5, five pages of one tool each are read, and the text of the warning names the
  // bound in use.
  auto catalog = run(list_catalog(fetcher_of(script), PagingLimits{5}));
  ASSERT_TRUE(catalog) << catalog.error().message();
  ASSERT_EQ(catalog->warnings.size(), 1u);
  EXPECT_EQ(catalog->warnings[0].kind, ItemKind::Tools);
  EXPECT_EQ(catalog->warnings[0].message, "listing stopped after 5 pages: the server kept sending a next cursor");
  EXPECT_EQ(catalog->tools.size(), 5u);
}

TEST(CatalogListing, TenThousandToolsComeThroughInOrder) {
  constexpr std::size_t kPages = 100;
  constexpr std::size_t kPerPage = 100;
  auto script = std::make_shared<Script>();
  // Page p holds the tools from p * 100 up to p * 100 + 99, so the last page ends with tool_9999.
  for (std::size_t p = 0; p < kPages; ++p) {
    Json tools = Json::array();
    for (std::size_t i = p * kPerPage; i < (p + 1) * kPerPage; ++i)
      tools.push_back({{"name", "tool_" + std::to_string(i)},
                       {"description", "Looks up record " + std::to_string(i) + " in the inventory service" +
                                           std::string(i % 9 * 4, '.')},
                       {"inputSchema",
                        {{"type", "object"},
                         {"properties", {{"id", {{"type", "string"}}}, {"limit", {{"type", "integer"}}}}},
                         {"required", {"id"}}}}});
    // Page 0 is requested without a cursor, page 1 with "p1" and so on. The last page, 99, names
    // no next one.
    Cursor cursor = p == 0 ? Cursor{} : Cursor{"p" + std::to_string(p)};
    Cursor next = p + 1 < kPages ? Cursor{"p" + std::to_string(p + 1)} : Cursor{};
    script->answers[{"tools/list", cursor}] = page("tools", std::move(tools), next);
  }
  for (const char* method : {"resources/list", "resources/templates/list", "prompts/list"})
    script->answers[{method, {}}] = std::unexpected(rpc_failure(kJsonRpcMethodNotFound, "Method not found"));

  auto catalog = run(list_catalog(fetcher_of(script)));
  ASSERT_TRUE(catalog) << catalog.error().message();
  ASSERT_EQ(catalog->tools.size(), kPages * kPerPage);
  EXPECT_EQ(catalog->tools.front().name, "tool_0");
  EXPECT_EQ(catalog->tools.back().name, "tool_9999");
  EXPECT_GT(catalog->total_tokens, catalog->tools.size());
  // Counted away from the listing, each estimate still belongs to its own item.
  for (const auto& tool : catalog->tools) {
    // ASSERT stops at the first mismatch, so a general fault does not print ten thousand failures.
    ASSERT_EQ(tool.tokens, item_token_estimate(ItemKind::Tools, tool.name, tool.description, &*tool.input_schema))
        << tool.name;
  }
  // The catalog is moved into the writer, so the checks on its items have to come first.
  const std::string text = write_catalog(std::move(*catalog));
  EXPECT_EQ(text.find("\"warnings\""), std::string::npos);
  EXPECT_NE(text.find(R"("name":"tool_9999")"), std::string::npos);
}

// Ten thousand items are tens of milliseconds of fresh memory: a large kind's items are built
// (and the definitions they are made from freed) on the compute pool, a few in place. Which
// thread built them shows in whose heap their vector lies.
TEST(CatalogListing, ManyItemsAreBuiltOffTheLoopAndAFewInPlace) {
#ifdef KORVANE_SANITIZED
  // The mimalloc header is not included in this build either, so the body below could not be
  // compiled.
  GTEST_SKIP() << "the sanitizers' allocator does not tell which thread a block belongs to";
#else
  // The two sizes lie on either side of the limit for building in place: 1000 tools go to the
  // pool, 10 stay on the loop's thread.
  for (const auto& [count, in_place] : {std::pair{std::size_t(1000), false}, std::pair{std::size_t(10), true}}) {
    auto script = std::make_shared<Script>();
    script->answers[{"tools/list", {}}] = page("tools", tools_named(0, count));
    for (const char* method : {"resources/list", "resources/templates/list", "prompts/list"})
      script->answers[{method, {}}] = std::unexpected(rpc_failure(kJsonRpcMethodNotFound, "Method not found"));
    auto catalog = run(list_catalog(fetcher_of(script)));  // the loop runs on this thread
    ASSERT_TRUE(catalog) << catalog.error().message();
    ASSERT_EQ(catalog->tools.size(), count);
    EXPECT_EQ(catalog->tools.back().name, "t" + std::to_string(count - 1));
    // The default heap is that of the calling thread, which also ran the loop. The vector was
    // moved on its way here, so its block is still the one allocated by the thread that built it.
    EXPECT_EQ(mi_heap_check_owned(mi_heap_get_default(), catalog->tools.data()), in_place) << count;
  }
#endif
}

// The next page is asked for as soon as a page has been appended, and the page's remaining work
// runs after that; a stop (the last page, a repeated cursor, the bound) asks for nothing more.
TEST(CatalogListing, TheNextPageIsAskedForBeforeThePageIsDoneWith) {
  auto script = std::make_shared<Script>();
  script->answers[{"tools/list", {}}] = page("tools", tools_named(0, 1), "a");
  script->answers[{"tools/list", "a"}] = page("tools", tools_named(1, 1), "b");
  script->answers[{"tools/list", "b"}] = page("tools", tools_named(2, 1), "a");
  // An empty list without a next cursor: the shortest listing, a single page.
  script->answers[{"resources/list", {}}] = page("resources", Json::array());
  std::vector<std::string> events;
  // Records each request when it is made, not when its answer is awaited.
  PageFetcher fetch = [&events, inner = fetcher_of(script)](std::string method, Cursor cursor) {
    events.push_back("ask " + method + " " + cursor.value_or("-"));
    return inner(std::move(method), std::move(cursor));
  };
  // Names the page by its first tool and returns true to accept it. It stands in for the reading
  // of entries.
  auto append = [&events](Json& result) {
    events.push_back("append " + result["tools"][0]["name"].get<std::string>());
    return true;
  };
  auto after = [&events] { events.push_back("after"); };

  auto end = run(list_all_pages(fetch, ItemKind::Tools, append, {}, after));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->value_or(""), "listing stopped at page 3: the server sent a cursor it had already sent");
  // For the first page the order is append t0, ask for "a", then after: the next request is made
  // before the rest of the work on the page. For t2 no request comes between, because its cursor
  // "a" was already sent, but the remaining work still runs.
  EXPECT_EQ(events, (std::vector<std::string>{"ask tools/list -", "append t0", "ask tools/list a", "after",
                                              "append t1", "ask tools/list b", "after", "append t2", "after"}));

  events.clear();
  // This append records nothing, so only the request and the work after the page appear in the
  // events.
  end = run(list_all_pages(fetch, ItemKind::Resources, [](Json&) { return true; }, {}, after));
  ASSERT_TRUE(end);
  // The outer value says that the listing succeeded and the empty inner one that it reached its
  // natural end, with no warning to pass on.
  EXPECT_FALSE(end->has_value());
  EXPECT_EQ(events, (std::vector<std::string>{"ask resources/list -", "after"}));
}

}  // namespace
}  // namespace korvane
