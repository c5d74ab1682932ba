// The page loop of the catalog listing and the assembly of the four kinds.
#include "catalog/catalog_listing.hpp"

#include <memory>
#include <unordered_set>

#include <boost/asio/defer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "catalog/token_counts.hpp"
#include "runtime/compute_pool.hpp"

namespace korvane {
namespace {

using boost::asio::awaitable;

std::size_t page_item_count(const Json& page, ItemKind kind) {
  if (!page.is_object()) return 0;
  auto list = page.find(list_result_member(kind));
  return list != page.end() && list->is_array() ? list->size() : 0;
}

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

// One page's definitions with their estimates, counted while the next pages are fetched.
template <class Entry>
struct EstimatedPage {
  std::shared_ptr<std::vector<Entry>> entries;
  std::shared_ptr<TokenCounts> tokens;
};

// A page's definitions; none when the page is not a list of `kind`. A page of many is read on
// the compute pool, where the page's tree is also freed.
template <class Entry>
awaitable<std::shared_ptr<std::vector<Entry>>> read_page_entries(Json page, ItemKind kind) {
  const auto read = [](Json& page) -> std::shared_ptr<std::vector<Entry>> {
    auto entries = std::make_shared<std::vector<Entry>>();
    if (!append_page_entries(page, *entries)) return nullptr;
    return entries;
  };
  if (page_item_count(page, kind) < kComputeOffLoopItems) co_return read(page);
  auto entries = co_await run_off_loop([page = std::move(page), read]() mutable {
    auto entries = read(page);
    Json().swap(page);
    return entries;
  });
  co_return entries ? std::move(*entries) : nullptr;
}

// A page's definitions once their estimates are counted.
template <class Entry>
struct CountedPage {
  std::shared_ptr<std::vector<Entry>> entries;
  std::vector<std::uint64_t> tokens;
};

// The catalog items of the counted pages, in order; the pages' definitions are moved from and
// freed.
template <class Entry>
std::vector<CatalogItem> build_items(std::vector<CountedPage<Entry>>& counted, std::size_t total) {
  std::vector<CatalogItem> items;
  items.reserve(total);
  for (auto& page : counted) {
    for (std::size_t i = 0; i < page.tokens.size(); ++i) {
      items.push_back(catalog_item(std::move((*page.entries)[i]), page.tokens[i]));
    }
  }
  counted.clear();
  return items;
}

// One kind's catalog items, page by page.
template <class Entry>
awaitable<ListOutcome<CatalogItem>> list_items(const PageFetcher& fetch, ItemKind kind, PagingLimits limits) {
  const auto executor = co_await boost::asio::this_coro::executor;
  std::vector<EstimatedPage<Entry>> pages;
  const std::function<awaitable<bool>(Json)> append = [&](Json page) -> awaitable<bool> {
    auto entries = co_await read_page_entries<Entry>(std::move(page), kind);
    if (!entries) co_return false;
    pages.push_back({std::move(entries), nullptr});
    co_return true;
  };
  auto end = co_await list_all_pages(
      fetch, kind, append,
      limits,
      // Handing a page to the counting threads wakes one of them, which costs more than the rest
      // of the page's work here: it is done once the next page is on its way.
      [&] {
        auto& page = pages.back();
        page.tokens = TokenCounts::start(executor, page.entries->size(), [entries = page.entries](std::size_t i) {
          return entry_token_estimate((*entries)[i]);
        });
      });
  if (!end) co_return std::unexpected(std::move(end.error()));
  const auto cancelled = [] {
    return std::unexpected(ServiceError{ServiceError::Cancelled{"the listing was cancelled"}});
  };
  std::vector<CountedPage<Entry>> counted;
  std::size_t total = 0;
  for (auto& page : pages) {
    auto tokens = co_await page.tokens->result();
    if (!tokens) co_return cancelled();
    total += tokens->size();
    counted.push_back({std::move(page.entries), std::move(*tokens)});
  }
  pages.clear();
  ListedKind<CatalogItem> listed;
  listed.warning = std::move(*end);
  if (total < kComputeOffLoopItems) {
    listed.entries = build_items(counted, total);
    co_return listed;
  }
  // Ten thousand items are tens of milliseconds of fresh memory to fill, and the entries they are
  // made from are freed as they go: neither is the loop's work.
  auto items =
      co_await run_off_loop([counted = std::move(counted), total]() mutable { return build_items(counted, total); });
  if (!items) co_return cancelled();
  listed.entries = std::move(*items);
  co_return listed;
}

// Maps one kind's outcome into the catalog; the failure that ends the whole listing, if any.
std::optional<ServiceError> add_kind(ListOutcome<CatalogItem> outcome, ItemKind kind, Catalog& catalog) {
  auto mapped = map_list_result(std::move(outcome));
  if (!mapped) return std::move(mapped.error());
  push_catalog_warning(kind, std::move(mapped->warning), catalog.warnings);
  catalog_items_of(catalog, kind) = std::move(mapped->entries);
  return std::nullopt;
}

}  // namespace

awaitable<PageListEnd> list_all_pages(const PageFetcher& fetch, ItemKind kind,
                                      const std::function<bool(Json&)>& append_page, PagingLimits limits,
                                      const std::function<void()>& after_next_asked) {
  const std::function<awaitable<bool>(Json)> append = [&append_page](Json page) -> awaitable<bool> {
    co_return append_page(page);
  };
  co_return co_await list_all_pages(fetch, kind, append, limits, after_next_asked);
}

awaitable<PageListEnd> list_all_pages(const PageFetcher& fetch, ItemKind kind,
                                      const std::function<awaitable<bool>(Json)>& append_page, PagingLimits limits,
                                      const std::function<void()>& after_next_asked) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const std::string method(list_method(kind));
  std::unordered_set<std::string> seen_cursors;
  awaitable<PageResult> pending = fetch(method, std::nullopt);
  for (std::size_t page = 1;; ++page) {
    PageResult result = co_await std::move(pending);
    if (!result) co_return std::unexpected(std::move(result.error()));

    std::optional<std::string> next;
    if (result->is_object()) {
      if (auto it = result->find("nextCursor"); it != result->end() && !it->is_null()) {
        if (!it->is_string()) co_return std::unexpected(ServiceError{ServiceError::UnexpectedResponse{}});
        next = std::move(it->get_ref<std::string&>());
      }
    }
    // The page is read before the next is asked for (a page of another kind ends the listing),
    // which costs little: the page fetcher asks for the next page as soon as this one's text
    // shows its cursor.
    if (!co_await append_page(std::move(*result))) {
      co_return std::unexpected(ServiceError{ServiceError::UnexpectedResponse{}});
    }
    // A server that pages forever, or loops back to an earlier cursor, would keep this task
    // listing without end; what was read so far is kept and the user is told.
    std::optional<std::string> stopped;
    bool asked = false;
    if (next) {
      if (page >= limits.max_pages) {
        stopped = stopped_at_bound(page);
      } else if (!seen_cursors.insert(*next).second) {
        stopped = stopped_at_repeat(page);
      } else {
        // Asked for before this page is done with: the server works on it meanwhile.
        pending = fetch(method, std::move(next));
        asked = true;
      }
    }
    if (after_next_asked) {
      // The request is only queued for the connection's writer: letting it run first puts the
      // request on the wire before the page's remaining work.
      if (asked) co_await boost::asio::defer(executor, boost::asio::use_awaitable);
      after_next_asked();
    }
    if (!asked) co_return stopped;
  }
}

awaitable<ListOutcome<ToolEntry>> list_tools(const PageFetcher& fetch, PagingLimits limits) {
  return list_entries<ToolEntry>(fetch, ItemKind::Tools, limits);
}

awaitable<ListOutcome<PromptEntry>> list_prompts(const PageFetcher& fetch, PagingLimits limits) {
  return list_entries<PromptEntry>(fetch, ItemKind::Prompts, limits);
}

awaitable<std::expected<Catalog, ServiceError>> list_catalog(PageFetcher fetch, PagingLimits limits) {
  Catalog catalog;
  if (auto failed = add_kind(co_await list_items<ToolEntry>(fetch, ItemKind::Tools, limits), ItemKind::Tools, catalog))
    co_return std::unexpected(std::move(*failed));
  if (auto failed = add_kind(co_await list_items<ResourceEntry>(fetch, ItemKind::Resources, limits),
                             ItemKind::Resources, catalog))
    co_return std::unexpected(std::move(*failed));
  if (auto failed = add_kind(co_await list_items<ResourceTemplateEntry>(fetch, ItemKind::Templates, limits),
                             ItemKind::Templates, catalog))
    co_return std::unexpected(std::move(*failed));
  if (auto failed =
          add_kind(co_await list_items<PromptEntry>(fetch, ItemKind::Prompts, limits), ItemKind::Prompts, catalog))
    co_return std::unexpected(std::move(*failed));
  sum_catalog_tokens(catalog);
  co_return catalog;
}

}  // namespace korvane
