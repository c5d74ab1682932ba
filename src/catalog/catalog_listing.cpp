// The page loop of the catalog listing and the assembly of the four kinds.
#include "catalog/catalog_listing.hpp"

#include <unordered_set>

namespace korvane {
namespace {

using boost::asio::awaitable;

std::string stopped_at_bound(std::size_t pages) {
  return "listing stopped after " + std::to_string(pages) + " pages: the server kept sending a next cursor";
}

std::string stopped_at_repeat(std::size_t page) {
  return "listing stopped at page " + std::to_string(page) + ": the server sent a cursor it had already sent";
}

template <class Entry>
awaitable<ListOutcome<Entry>> list_entries(const PageFetcher& fetch, ItemKind kind, PagingLimits limits) {
  ListedKind<Entry> listed;
  auto end = co_await list_all_pages(
      fetch, kind, [&listed](Json& page) { return append_page_entries(page, listed.entries); }, limits);
  if (!end) co_return std::unexpected(std::move(end.error()));
  listed.warning = std::move(*end);
  co_return listed;
}

// Maps one kind's outcome into the catalog; the failure that ends the whole listing, if any.
template <class Entry, class Build>
std::optional<ListFailure> add_kind(ListOutcome<Entry> outcome, ItemKind kind, Build build, Catalog& catalog) {
  auto mapped = map_list_result(std::move(outcome));
  if (!mapped) return std::move(mapped.error());
  push_catalog_warning(kind, std::move(mapped->warning), catalog.warnings);
  auto& items = catalog_items_of(catalog, kind);
  items.reserve(mapped->entries.size());
  for (auto& entry : mapped->entries) items.push_back(build(std::move(entry)));
  return std::nullopt;
}

}  // namespace

awaitable<std::expected<std::optional<std::string>, ListFailure>> list_all_pages(
    const PageFetcher& fetch, ItemKind kind, const std::function<bool(Json&)>& append_page, PagingLimits limits) {
  const std::string method(list_method(kind));
  std::optional<std::string> cursor;
  std::unordered_set<std::string> seen_cursors;
  for (std::size_t page = 1;; ++page) {
    PageResult result = co_await fetch(method, cursor);
    if (!result) co_return std::unexpected(std::move(result.error()));

    std::optional<std::string> next;
    if (result->is_object()) {
      if (auto it = result->find("nextCursor"); it != result->end() && !it->is_null()) {
        if (!it->is_string()) co_return std::unexpected(ListFailure::unexpected_response());
        next = std::move(it->get_ref<std::string&>());
      }
    }
    if (!append_page(*result)) co_return std::unexpected(ListFailure::unexpected_response());
    if (!next) co_return std::nullopt;
    // A server that pages forever, or loops back to an earlier cursor, would keep this task
    // listing without end; what was read so far is kept and the user is told.
    if (page >= limits.max_pages) co_return stopped_at_bound(page);
    if (!seen_cursors.insert(*next).second) co_return stopped_at_repeat(page);
    cursor = std::move(next);
  }
}

awaitable<ListOutcome<ToolEntry>> list_tools(const PageFetcher& fetch, PagingLimits limits) {
  return list_entries<ToolEntry>(fetch, ItemKind::Tools, limits);
}

awaitable<ListOutcome<ResourceEntry>> list_resources(const PageFetcher& fetch, PagingLimits limits) {
  return list_entries<ResourceEntry>(fetch, ItemKind::Resources, limits);
}

awaitable<ListOutcome<ResourceTemplateEntry>> list_resource_templates(const PageFetcher& fetch,
                                                                      PagingLimits limits) {
  return list_entries<ResourceTemplateEntry>(fetch, ItemKind::Templates, limits);
}

awaitable<ListOutcome<PromptEntry>> list_prompts(const PageFetcher& fetch, PagingLimits limits) {
  return list_entries<PromptEntry>(fetch, ItemKind::Prompts, limits);
}

awaitable<std::expected<Catalog, ListFailure>> list_catalog(PageFetcher fetch, PagingLimits limits) {
  Catalog catalog;
  if (auto failed = add_kind(co_await list_tools(fetch, limits), ItemKind::Tools, tool_catalog_item, catalog))
    co_return std::unexpected(std::move(*failed));
  if (auto failed =
          add_kind(co_await list_resources(fetch, limits), ItemKind::Resources, resource_catalog_item, catalog))
    co_return std::unexpected(std::move(*failed));
  if (auto failed = add_kind(co_await list_resource_templates(fetch, limits), ItemKind::Templates,
                             template_catalog_item, catalog))
    co_return std::unexpected(std::move(*failed));
  if (auto failed = add_kind(co_await list_prompts(fetch, limits), ItemKind::Prompts, prompt_catalog_item, catalog))
    co_return std::unexpected(std::move(*failed));
  sum_catalog_tokens(catalog);
  co_return catalog;
}

}  // namespace korvane
