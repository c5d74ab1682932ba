#include "catalog/peer_page_fetcher.hpp"

#include <optional>
#include <type_traits>
#include <utility>

namespace korvane {

ListFailure list_failure_of(const ServiceError& error) {
  ListFailure failure;
  failure.text = error.message();
  std::visit(
      [&failure](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, ServiceError::Rpc>) {
          failure.kind = ListFailure::Kind::Rpc;
          failure.code = kind.error.code;
        } else if constexpr (std::is_same_v<K, ServiceError::TransportSend>) {
          failure.kind = ListFailure::Kind::TransportSend;
        } else if constexpr (std::is_same_v<K, ServiceError::TransportClosed>) {
          failure.kind = ListFailure::Kind::TransportClosed;
        } else if constexpr (std::is_same_v<K, ServiceError::UnexpectedResponse>) {
          failure.kind = ListFailure::Kind::UnexpectedResponse;
        } else if constexpr (std::is_same_v<K, ServiceError::Cancelled>) {
          failure.kind = ListFailure::Kind::Cancelled;
        } else {
          static_assert(std::is_same_v<K, ServiceError::Timeout>);
          failure.kind = ListFailure::Kind::Timeout;
        }
      },
      error.kind);
  return failure;
}

namespace {

// A free coroutine owning its request, so a request in flight does not depend on the fetcher
// object that started it.
boost::asio::awaitable<PageResult> page_result(PendingRequest request) {
  auto result = co_await request.response();
  if (!result) co_return std::unexpected(list_failure_of(result.error()));
  co_return std::move(*result);
}

}  // namespace

PageFetcher peer_page_fetcher(PeerHandle peer, RequestOptions options) {
  return [peer = std::move(peer), options](std::string method, std::optional<std::string> cursor) {
    Json params;  // null: the first request goes out without params
    if (cursor) params = Json{{"cursor", *cursor}};
    return page_result(peer.start_request(std::move(method), std::move(params), options));
  };
}

}  // namespace korvane
