/*
 * Answers a list request by fetching complete lists from upstream servers and returning them as
 * one result. Control enters at answer_list_request, which opens the flow and hands it to the
 * aggregate or the single-server path; both page through a server with list_upstream_items. The
 * aggregate path tolerates failed servers and merges the rest by position, while the single-server
 * path turns a failure into the answer. Either path finishes the flow before it returns.
 */
#include "proxy/proxy_listing.hpp"

#include <unordered_set>

#include "proxy/run_all.hpp"
#include "runtime/compute_pool.hpp"

namespace korvane {
namespace {

using ItemsOutcome = std::expected<std::vector<Json>, UpstreamError>;

// For kListTools and two items the result is {"tools": [a, b]}. No nextCursor is set, which tells
// the client that nothing follows.
Json list_result(ListKind kind, std::vector<Json> items) {
  Json result = Json::object();
  result[std::string(kind.items)] = Json(std::move(items));
  return result;
}

// The servers' lists (`items` in all) as one result, in route order. A server that failed its
// list is left out without a word; the answer still succeeds.
Json merge_lists(std::vector<ItemsOutcome> outcomes, std::size_t items, const std::vector<std::string>& slugs,
                 ListKind kind) {
  std::vector<Json> merged;
  merged.reserve(items);
  // Outcome i belongs to slug i, so both vectors must have the same length and order. With lists
  // of 3 items, a failure and 2 items, the failure is skipped and 5 items are merged.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!outcomes[i]) continue;
    if (kind.prefixed) {
      prefix_aggregate_items(merged, std::move(*outcomes[i]), slugs[i]);
    } else {
      // Unprefixed kinds are not deduplicated: a URI listed by two servers appears twice.
      for (auto& item : *outcomes[i]) merged.push_back(std::move(item));
    }
  }
  return list_result(kind, std::move(merged));
}

boost::asio::awaitable<ProxyAnswer> answer_aggregate_list(const HandlerEndpoint& endpoint, PendingFlow flow,
                                                          ListKind kind) {
  auto upstreams = co_await collect_aggregate_upstreams(endpoint.proxy, endpoint.mcp);
  // Set after the connections are collected, so that collecting them does not count as server
  // time.
  flow.upstream_started = std::chrono::steady_clock::now();
  std::vector<boost::asio::awaitable<ItemsOutcome>> listings;
  listings.reserve(upstreams.size());
  // An awaitable does not start until it is awaited, so this only prepares the listings; run_all
  // sets them going.
  for (const auto& upstream : upstreams) listings.push_back(list_upstream_items(upstream.peer, kind));
  // A placeholder for a listing without an outcome of its own; merge_lists leaves it out like any
  // failed list.
  ItemsOutcome failed = std::unexpected(UpstreamError{UpstreamError::TransportClosed{}});
  auto outcomes = co_await run_all(std::move(listings), std::move(failed));

  std::vector<std::string> slugs;
  slugs.reserve(upstreams.size());
  for (const auto& upstream : upstreams) slugs.push_back(upstream.route.slug);
  std::size_t items = 0;
  // A failed list counts as zero, so the sum is exactly the number of items that will be merged.
  for (const auto& outcome : outcomes) items += outcome ? outcome->size() : 0;
  Json result;
  if (items < kComputeOffLoopItems) {
    result = merge_lists(std::move(outcomes), items, slugs, kind);
  } else {
    // Ten thousand names prefixed, and the lists' trees moved into one, are milliseconds.
    auto merged =
        co_await run_off_loop([outcomes = std::move(outcomes), items, slugs = std::move(slugs), kind]() mutable {
          // The lambda owns the lists and slugs, so the work off the loop uses nothing of this
          // coroutine's frame. It is mutable because the lists are moved out once more.
          return merge_lists(std::move(outcomes), items, slugs, kind);
        });
    // The lists were moved into the task, so they cannot be merged here instead; the whole request
    // fails.
    if (!merged) {
      co_return fail_flow(std::move(flow), kFlowStatusFailed,
                          JsonRpcError{kJsonRpcInternalError, "the lists could not be merged", std::nullopt});
    }
    result = std::move(*merged);
  }
  co_await finish_large_result_flow(std::move(flow), result);
  co_return result;
}

boost::asio::awaitable<ProxyAnswer> answer_server_list(const HandlerEndpoint& endpoint, PendingFlow flow,
                                                       ListKind kind) {
  // Dereferencing server_id requires a per-server endpoint; answer_list_request has ruled out the
  // aggregate one before calling.
  auto peer = co_await get_endpoint_upstream(endpoint.mcp, *endpoint.server_id);
  if (!peer) co_return fail_flow(std::move(flow), kFlowStatusFailed, std::move(peer.error()));
  flow.upstream_started = std::chrono::steady_clock::now();
  auto items = co_await list_upstream_items(std::move(*peer), kind);
  if (!items) {
    auto mapped = map_upstream_error(items.error());
    co_return fail_flow(std::move(flow), mapped.status, std::move(mapped.error));
  }
  Json result = list_result(kind, std::move(*items));
  co_await finish_large_result_flow(std::move(flow), result);
  co_return result;
}

}  // namespace

boost::asio::awaitable<std::expected<std::vector<Json>, UpstreamError>> list_upstream_items(PeerHandle peer,
                                                                                            ListKind kind) {
  std::vector<Json> items;
  Json params;  // the first page is asked for without params
  // If the pages carry the cursors "a", "b" and "a", three requests are made: without a cursor,
  // with "a" and with "b". The third page's items are kept before its repeated cursor ends the
  // loop.
  std::unordered_set<std::string> seen_cursors;
  for (;;) {
    auto page = co_await peer.request(std::string(kind.method), params);
    auto checked = expect_result_kind(std::move(page), kind.result);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    for (auto& item : (*checked)[std::string(kind.items)]) items.push_back(std::move(item));
    auto next = checked->find("nextCursor");
    // A nextCursor that is null or of another type ends the list just as a missing one does.
    if (next == checked->end() || !next->is_string()) break;
    // A server that loops back to a cursor it already sent would keep the request going forever.
    if (!seen_cursors.insert(next->get<std::string>()).second) break;
    params = Json{{"cursor", *next}};
  }
  co_return items;
}

void prefix_aggregate_items(std::vector<Json>& merged, std::vector<Json> items, std::string_view slug) {
  for (auto& item : items) {
    auto name = item.find("name");
    // With slug "git" the name "status" becomes "git__status".
    if (item.is_object() && name != item.end() && name->is_string()) {
      *name = prefixed_name(slug, name->get<std::string>());
    }
    // Items without a text name are appended unchanged, so the count that merge_lists reserved for
    // still holds.
    merged.push_back(std::move(item));
  }
}

boost::asio::awaitable<ProxyAnswer> answer_list_request(const HandlerEndpoint& endpoint, const DownstreamRequest& request,
                                                        ListKind kind, Json params) {
  // The client's cursor and _meta only show in the flow: every answer is the complete list.
  std::optional<Json> list_params;
  // Null params are recorded in the flow as absent, not as a JSON null.
  if (!params.is_null()) list_params = std::move(params);
  PendingFlow flow = open_proxy_flow(endpoint, request, std::string(kind.method), list_params);
  if (endpoint.is_aggregate()) {
    co_return co_await answer_aggregate_list(endpoint, std::move(flow), kind);
  }
  co_return co_await answer_server_list(endpoint, std::move(flow), kind);
}

}  // namespace korvane
