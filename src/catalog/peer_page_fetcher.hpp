#pragma once
// The catalog's page fetcher over a live MCP connection.
#include "catalog/catalog_listing.hpp"
#include "jsonrpc/peer.hpp"

namespace korvane {

// Sends "{kind}/list" through `peer` as soon as it is called: the first page without params, as
// MCP clients do, the next ones with {"cursor": c}. A failed request is the connection's own
// failure, as it came. The fetcher holds a copy of the handle, so it may outlive the caller's; it
// never ends the connection. Without `options.timeout` a request waits as long as the connection
// lives; with it, from when its answer is awaited.
PageFetcher peer_page_fetcher(PeerHandle peer, RequestOptions options = {});

}  // namespace korvane
