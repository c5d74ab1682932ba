#include "http/http_client.hpp"

#include <algorithm>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/curl_multi.hpp"
#include "http/header_rules.hpp"
#include "http/loop_marker.hpp"
#include "http/transfer.hpp"

namespace korvane {

namespace asio = boost::asio;
using http_detail::ChunkHandler;
using http_detail::ChunkResult;
using http_detail::HeadHandler;
using http_detail::HeadResult;
using http_detail::Transfer;

namespace {

// Begins the wait with a completion handler for the awaiting coroutine, which runs on the
// client's loop. A cancellation of the await is a cancel of that one operation, which ends the
// transfer. Not a coroutine itself: it returns the awaitable of the initiation.
template <class Result, class Begin>
asio::awaitable<Result> on_transfer(const std::shared_ptr<Transfer>& transfer, Begin begin) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Result)>(
      [transfer, begin](auto handler) mutable {
        using Handler = asio::any_completion_handler<void(Result)>;
        // Wrapping installs the wrapper's own cancellation state in the handler's slot, so the
        // cancellation handler goes on the wrapper's slot.
        Handler wrapped(std::move(handler));
        const std::uint64_t operation = transfer->new_operation();
        auto slot = asio::get_associated_cancellation_slot(wrapped);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Transfer>(transfer), operation](asio::cancellation_type) {
            if (auto live = weak.lock()) live->cancel_operation(operation);
          });
        }
        // A transfer never completes a wait inside the call that begins it.
        begin(*transfer, std::move(wrapped), operation);
      },
      asio::use_awaitable);
}

// A coroutine whose cancellation has already been requested would throw from its next co_await;
// the client answers with a Cancelled error instead, so no exception leaves it.
bool is_cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

}  // namespace

HttpResponse::HttpResponse(HttpResponseHead head, std::shared_ptr<Transfer> transfer)
    : head_(std::move(head)), transfer_(std::move(transfer)) {}

HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
  if (this != &other) {
    cancel();
    head_ = std::move(other.head_);
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

HttpResponse::~HttpResponse() { cancel(); }

void HttpResponse::cancel() {
  if (!transfer_) return;
  // At once on the loop (abort calls nothing back within the call); posted there from a thread
  // that drops a response it was handed.
  asio::dispatch(transfer_->executor(),
                 [transfer = transfer_] { transfer->abort(cancelled_error("request cancelled")); });
}

asio::awaitable<std::expected<std::optional<std::string>, HttpError>> HttpResponse::next_chunk() {
  if (!transfer_) co_return std::unexpected(cancelled_error("no transfer behind this response"));
  if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
    cancel();
    co_return std::unexpected(cancelled_error("request cancelled"));
  }
  // Bytes the transfer holds already are taken at once: a wait would hand them over only a turn
  // of the event loop later.
  if (auto ready = transfer_->take_ready_chunk()) co_return std::move(*ready);
  co_return co_await on_transfer<ChunkResult>(transfer_, [](Transfer& transfer, ChunkHandler handler,
                                                        std::uint64_t operation) {
    transfer.wait_chunk(std::move(handler), operation);
  });
}

asio::awaitable<std::expected<std::string, HttpError>> HttpResponse::read_body(std::size_t limit) {
  return read_up_to(limit, Overflow::Refuse);
}

asio::awaitable<std::expected<std::string, HttpError>> HttpResponse::read_start(std::size_t limit) {
  return read_up_to(limit, Overflow::Cut);
}

asio::awaitable<std::expected<std::string, HttpError>> HttpResponse::read_up_to(std::size_t limit,
                                                                                 Overflow overflow) {
  std::string body;
  for (;;) {
    if (overflow == Overflow::Cut && body.size() >= limit) {
      cancel();
      co_return body;
    }
    if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
      cancel();
      co_return std::unexpected(cancelled_error("request cancelled"));
    }
    auto chunk = co_await next_chunk();
    if (!chunk) co_return std::unexpected(std::move(chunk.error()));
    if (!*chunk) co_return body;
    if (overflow == Overflow::Refuse && (*chunk)->size() > limit - body.size()) {
      cancel();
      co_return std::unexpected(body_too_large_error(limit));
    }
    body.append(**chunk, 0, std::min((*chunk)->size(), limit - body.size()));
  }
}

HttpClient::HttpClient(asio::any_io_executor executor, HttpClientOptions options)
    : multi_(std::make_shared<http_detail::CurlMulti>(executor, std::move(options))) {
  // The shutdown posted by the destructor never runs on a runtime that has stopped.
  (void)detail::WaiterRegistry::of(executor).add(multi_);
}

HttpClient::~HttpClient() {
  asio::dispatch(multi_->executor(), [multi = multi_] { multi->shutdown(); });
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::send(HttpRequest request) {
  if (multi_->options().send_loop_marker) {
    request.headers.set(std::string(kLoopMarkerHeader), std::string(process_loop_marker()));
  }
  for (const auto& field : request.headers.fields()) {
    if (auto checked = check_header_field(field.name, field.value); !checked) {
      co_return std::unexpected(HttpError{HttpErrorKind::InvalidRequest, std::move(checked.error())});
    }
  }
  if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return std::unexpected(cancelled_error("request cancelled"));
  }
  auto transfer = std::make_shared<Transfer>(multi_, std::move(request));
  co_return co_await on_transfer<HeadResult>(transfer, [](Transfer& transfer, HeadHandler handler,
                                                      std::uint64_t operation) {
    transfer.start(std::move(handler), operation);
  });
}

asio::awaitable<std::expected<HttpReply, HttpError>> HttpClient::fetch(HttpRequest request) {
  const std::size_t limit = request.options.max_body_bytes ? std::size_t(*request.options.max_body_bytes)
                                                           : std::numeric_limits<std::size_t>::max();
  auto response = co_await send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (is_cancelled(co_await asio::this_coro::cancellation_state)) {
    co_return std::unexpected(cancelled_error("request cancelled"));
  }
  auto body = co_await response->read_body(limit);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return HttpReply{response->head(), std::move(*body)};
}

}  // namespace korvane
