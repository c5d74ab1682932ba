#pragma once
// Listing a server's catalog page by page through an injected page fetcher, so the listing does
// not depend on how the connection sends its requests.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "catalog/catalog_entries.hpp"
#include "jsonrpc/service_error.hpp"
#include "records/json_types.hpp"

namespace korvane {

// One list request: the method ("tools/list", ...) and the cursor of the previous page (none for
// the first). The request is sent when the fetcher is called, so that the listing can ask for the
// next page before it is done with the last; the returned task answers the request's result or
// why there is none, and is always awaited.
using PageResult = std::expected<Json, ServiceError>;
using PageFetcher =
    std::function<boost::asio::awaitable<PageResult>(std::string method, std::optional<std::string> cursor)>;

struct PagingLimits {
  // A server that keeps sending a next cursor is not followed past this many pages of one kind.
  std::size_t max_pages = 1000;
};

// The definitions of one kind with an optional warning for the catalog.
template <class Entry>
struct ListedKind {
  std::vector<Entry> entries;
  std::optional<std::string> warning;
};

template <class Entry>
using ListOutcome = std::expected<ListedKind<Entry>, ServiceError>;

// Requests the pages of `kind` in order, following `nextCursor`, and hands each result to
// `append_page` (false: the result is of another kind). Ends with no warning when a page has no
// next cursor, or with a warning, keeping what was read, when the server repeats a cursor or the
// page bound is reached. The first failing page ends it with that page's failure. The next page
// is asked for once a page has been appended, before `after_next_asked` runs for that page: the
// place for work on it that need not delay the next request.
using PageListEnd = std::expected<std::optional<std::string>, ServiceError>;
boost::asio::awaitable<PageListEnd> list_all_pages(const PageFetcher& fetch, ItemKind kind,
                                                   const std::function<bool(Json&)>& append_page,
                                                   PagingLimits limits = {},
                                                   const std::function<void()>& after_next_asked = {});
// The same with an append that takes its time (reads a large page on the compute pool); the
// page is moved to it.
boost::asio::awaitable<PageListEnd> list_all_pages(
    const PageFetcher& fetch, ItemKind kind, const std::function<boost::asio::awaitable<bool>(Json)>& append_page,
    PagingLimits limits = {}, const std::function<void()>& after_next_asked = {});

// Every page of one kind; a failure on any page drops the definitions of the earlier ones.
// `fetch` is used by reference: keep it alive until the returned task has been awaited.
boost::asio::awaitable<ListOutcome<ToolEntry>> list_tools(const PageFetcher& fetch, PagingLimits limits = {});
boost::asio::awaitable<ListOutcome<PromptEntry>> list_prompts(const PageFetcher& fetch, PagingLimits limits = {});

// What one kind's listing means for the catalog: the definitions as read; "method not found" an
// empty list; another error answer or an answer of another kind an empty list with the failure's
// text as warning; a failed send, a closed transport, a cancellation or a time-out fails the
// whole catalog.
template <class Entry>
std::expected<ListedKind<Entry>, ServiceError> map_list_result(ListOutcome<Entry> outcome) {
  if (outcome) return std::move(*outcome);
  ServiceError& failure = outcome.error();
  const JsonRpcError* rpc = failure.rpc_error();
  if (rpc && rpc->code == kJsonRpcMethodNotFound) return ListedKind<Entry>{};
  if (rpc || std::holds_alternative<ServiceError::UnexpectedResponse>(failure.kind)) {
    return ListedKind<Entry>{{}, failure.message()};
  }
  return std::unexpected(std::move(failure));
}

// The four kinds one after the other (tools, resources, templates, prompts), mapped, built and
// summed. A failure of the whole listing drops the kinds read before it.
boost::asio::awaitable<std::expected<Catalog, ServiceError>> list_catalog(PageFetcher fetch, PagingLimits limits = {});

}  // namespace korvane
