#pragma once
// The catalog's page fetcher over a live MCP connection.
#include "catalog/catalog_listing.hpp"
#include "catalog/list_failure.hpp"
#include "jsonrpc/peer.hpp"
#include "jsonrpc/service_error.hpp"

namespace korvane {

// Sends "{kind}/list" through `peer` as soon as it is called: the first page without params, as
// MCP clients do, the next ones with {"cursor": c}. A failed request becomes the ListFailure of
// the same kind with the connection's own text. The fetcher holds a copy of the handle, so it may
// outlive the caller's; it never ends the connection. Without `options.timeout` a request waits
// as long as the connection lives; with it, from when its answer is awaited.
PageFetcher peer_page_fetcher(PeerHandle peer, RequestOptions options = {});

// The ListFailure of a failed request: an error answer keeps its code; the text is the one the
// connection renders ("Mcp error: {code}: {message}", "Transport closed", ...).
ListFailure list_failure_of(const ServiceError& error);

}  // namespace korvane
