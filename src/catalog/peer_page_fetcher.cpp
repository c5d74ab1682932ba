#include "catalog/peer_page_fetcher.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "catalog/next_cursor_text.hpp"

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

constexpr const char* kUnwantedPage = "the listing did not ask for this page";

// Asks for the next page as soon as the text of a page shows its cursor, while the page is
// still being read: the server then makes the next page while this one is parsed and handed on,
// instead of waiting for both. One page at most is asked for ahead; the listing takes it when it
// asks for the same kind and cursor, and one it does not ask for is cancelled.
class PagePipeline : public std::enable_shared_from_this<PagePipeline> {
 public:
  PagePipeline(PeerHandle peer, RequestOptions options) : peer_(std::move(peer)), options_(std::move(options)) {}
  ~PagePipeline() {
    if (ahead_) peer_.abandon_request(ahead_->request.id(), kUnwantedPage);
  }

  PendingRequest take(const std::string& method, const std::optional<std::string>& cursor) {
    std::optional<PageAhead> unwanted;
    {
      std::lock_guard lock(mutex_);
      if (ahead_ && cursor && ahead_->method == method && ahead_->cursor == *cursor) {
        PendingRequest request = std::move(ahead_->request);
        ahead_.reset();
        return request;
      }
      unwanted = std::exchange(ahead_, std::nullopt);
    }
    if (unwanted) peer_.abandon_request(unwanted->request.id(), kUnwantedPage);
    return start(method, cursor);
  }

 private:
  struct PageAhead {
    std::string method;
    std::string cursor;
    PendingRequest request;
  };

  PendingRequest start(const std::string& method, const std::optional<std::string>& cursor) {
    Json params;  // null: the first request goes out without params
    if (cursor) params = Json{{"cursor", *cursor}};
    RequestOptions options = options_;
    options.on_answer_text = [weak = weak_from_this(), method](std::string_view text) {
      auto self = weak.lock();
      return self && self->ask_ahead(method, text);
    };
    return peer_.start_request(method, std::move(params), std::move(options));
  }

  // On the connection's reader, with the text of the page just answered.
  bool ask_ahead(const std::string& method, std::string_view text) {
    auto cursor = guess_next_cursor(text);
    if (!cursor) return false;
    std::lock_guard lock(mutex_);
    if (ahead_) return false;
    PendingRequest request = start(method, *cursor);
    ahead_.emplace(PageAhead{method, std::move(*cursor), std::move(request)});
    return true;
  }

  PeerHandle peer_;
  RequestOptions options_;
  std::mutex mutex_;  // guards ahead_
  std::optional<PageAhead> ahead_;
};

}  // namespace

PageFetcher peer_page_fetcher(PeerHandle peer, RequestOptions options) {
  auto pipeline = std::make_shared<PagePipeline>(std::move(peer), std::move(options));
  return [pipeline](std::string method, std::optional<std::string> cursor) {
    return page_result(pipeline->take(method, cursor));
  };
}

}  // namespace korvane
