#include "catalog/peer_page_fetcher.hpp"

#include <optional>
#include <utility>

namespace korvane {
namespace {

// A free coroutine owning its request, so a request in flight does not depend on the fetcher
// object that started it.
boost::asio::awaitable<PageResult> page_result(PendingRequest request) { co_return co_await request.response(); }

}  // namespace

PageFetcher peer_page_fetcher(PeerHandle peer, RequestOptions options) {
  return [peer = std::move(peer), options](std::string method, std::optional<std::string> cursor) {
    Json params;  // null: the first request goes out without params
    if (cursor) params = Json{{"cursor", *cursor}};
    return page_result(peer.start_request(std::move(method), std::move(params), options));
  };
}

}  // namespace korvane
